#pragma once
// minisign public keys and signatures: reading the two text formats and checking a file
// against them. A signature is an Ed25519 signature either of the file's bytes ("Ed") or
// of its BLAKE2b-512 digest ("ED", the prehashed form), plus a second Ed25519 signature
// that binds the trusted comment to the first one. Both must hold. The primitives are
// OpenSSL's; OpenSSL stays in minisign.cpp.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace fw::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict base64 (standard alphabet, "=" padding, no blanks inside).
korvane::Result<std::string> decode_base64(std::string_view text);

// The key ID as minisign prints it ("47F2A09C3105B8E6").
std::string key_id_text(const KeyId& id);

// A public key: the key file's text ("untrusted comment: ..." and the key line), the
// bare key line, or the key file's text encoded as base64 (the updater configuration).
korvane::Result<PublicKey> parse_public_key(std::string_view text);

// A signature file: its four lines, or that text encoded as base64 (release manifests).
korvane::Result<Signature> parse_signature(std::string_view text);

// Checks bytes against a signature made with `key`; the error says what did not match.
korvane::Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data);
// The same for a file's contents; the prehashed form streams the file.
korvane::Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

}  // namespace fw::minisign

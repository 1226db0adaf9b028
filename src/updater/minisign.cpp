/*
 * Parses minisign key and signature text into fixed-size byte arrays and checks data against them
 * with OpenSSL's Ed25519 and BLAKE2b-512. Both parsers accept either the multi-line file text or a
 * single base64 line; a line that decodes to file text is parsed again as that text, one level
 * deep. Verification first compares key IDs, then checks the data signature over the raw bytes or
 * their digest, then the global signature over that signature and the trusted comment.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

namespace fw::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Only space, tab, CR and LF count as blanks at either end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The lines of a text, without their "\r\n" or "\n"; trailing empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::string& from, std::size_t offset) {
  // The caller must have checked the length: from must hold at least offset + N bytes.
  for (std::size_t i = 0; i < N; ++i) to[i] = static_cast<std::uint8_t>(from[offset + i]);
}

// Base64 text that may itself be the encoding of a key or signature file.
bool looks_like_file_text(std::string_view text) { return text.substr(0, kUntrusted.size()) == kUntrusted; }

korvane::Result<PublicKey> parse_key_line(std::string_view line) {
  auto raw = decode_base64(trim(line));
  if (!raw) return korvane::fail("the public key line is not base64: " + raw.error());
  // 42 bytes: 2 for the algorithm, 8 for the key ID at offset 2, and 32 for the key at offset 10.
  if (raw->size() != 42)
    return korvane::fail("the public key line holds " + std::to_string(raw->size()) + " bytes instead of 42");
  if (raw->substr(0, 2) != "Ed") return korvane::fail("the public key is not an Ed25519 minisign key");
  PublicKey key;
  copy_into(key.key_id, *raw, 2);
  copy_into(key.key, *raw, 10);
  return key;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The signature is always read as 64 bytes from sig; any OpenSSL failure, including an unusable
  // key, is reported as a mismatch.
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// Incremental BLAKE2b-512.
class Blake2b {
 public:
  // ok_ latches the first failure: once it is false, update skips OpenSSL and finish reports the
  // error.
  Blake2b() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_blake2b512(), nullptr) == 1; }
  void update(const void* data, std::size_t len) { ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, len) == 1; }
  korvane::Result<std::array<std::uint8_t, 64>> finish() {
    std::array<std::uint8_t, 64> out{};
    unsigned int n = 0;
    // A digest of any length other than 64 bytes is also refused.
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), out.data(), &n) != 1 || n != out.size())
      return korvane::fail("BLAKE2b-512 is not available");
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  bool ok_ = false;
};

korvane::Result<void> check_key_id(const PublicKey& key, const Signature& sig) {
  // Checked before any signature, so a wrong key gives this clearer error rather than a mismatch.
  if (key.key_id != sig.key_id)
    return korvane::fail("signed with key " + key_id_text(sig.key_id) + ", not with the configured key " +
                         key_id_text(key.key_id));
  return {};
}

// The signature over what was signed (the bytes or their digest), then the trusted comment.
korvane::Result<void> check_signatures(const PublicKey& key, const Signature& sig, const std::uint8_t* signed_data,
                                       std::size_t len) {
  if (!ed25519_verify(key.key, sig.signature.data(), signed_data, len))
    return korvane::fail("the signature does not match the file's contents");
  // The global signature covers the 64 signature bytes followed by the trusted comment's text, so
  // changing either one breaks it.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (!ed25519_verify(key.key, sig.global_signature.data(), reinterpret_cast<const std::uint8_t*>(global.data()),
                      global.size()))
    return korvane::fail("the signature of the trusted comment does not match");
  return {};
}

}  // namespace

korvane::Result<std::string> decode_base64(std::string_view text) {
  // OpenSSL's block decoder skips blanks at either end and does not say where padding
  // stood, so the text's shape is checked first; the decoding itself is OpenSSL's.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The size bound keeps the length within the int that EVP_DecodeBlock takes.
  if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return korvane::fail("base64 text of " + std::to_string(text.size()) + " characters");
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const auto body = text.substr(0, text.size() - pad);
  if (auto bad = body.find_first_not_of(kAlphabet); bad != std::string_view::npos) {
    if (body[bad] == '=') return korvane::fail("base64 padding in the middle");
    return korvane::fail("invalid base64 character at position " + std::to_string(bad));
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) < pad) return korvane::fail("base64 text OpenSSL cannot decode");
  // The decoder counts each "=" as a zero byte of the last group.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string key_id_text(const KeyId& id) {
  std::string out;
  char buf[3];
  // minisign shows the ID as a little-endian 64-bit number.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(buf, sizeof buf, "%02X", *it);
    out += buf;
  }
  return out;
}

korvane::Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  if (text.empty()) return korvane::fail("the public key is empty");
  // A single line without the file header is either the key line itself or base64 of the whole
  // file; decoding it tells which.
  if (!looks_like_file_text(text) && text.find('\n') == std::string_view::npos) {
    auto decoded = decode_base64(text);
    if (!decoded) return korvane::fail("the public key is not base64: " + decoded.error());
    // The decoded text begins with the header, so the recursive call takes the file branch and
    // goes no deeper.
    if (looks_like_file_text(*decoded)) return parse_public_key(*decoded);
    return parse_key_line(text);
  }
  auto lines = lines_of(text);
  if (!looks_like_file_text(lines[0])) return korvane::fail("the public key file must begin with \"untrusted comment:\"");
  if (lines.size() != 2)
    return korvane::fail("the public key file has " + std::to_string(lines.size()) + " lines instead of 2");
  return parse_key_line(lines[1]);
}

korvane::Result<Signature> parse_signature(std::string_view text) {
  text = trim(text);
  if (text.empty()) return korvane::fail("the signature is empty");
  // Text without the header must be one line that decodes to text with it; a bare signature line
  // on its own is refused.
  if (!looks_like_file_text(text)) {
    if (text.find('\n') != std::string_view::npos)
      return korvane::fail("the signature must begin with \"untrusted comment:\"");
    auto decoded = decode_base64(text);
    if (!decoded) return korvane::fail("the signature is not base64: " + decoded.error());
    if (!looks_like_file_text(*decoded)) return korvane::fail("the signature must begin with \"untrusted comment:\"");
    return parse_signature(*decoded);
  }
  auto lines = lines_of(text);
  // The four lines: untrusted comment, signature line, trusted comment, global signature.
  if (lines.size() != 4) return korvane::fail("the signature has " + std::to_string(lines.size()) + " lines instead of 4");
  auto raw = decode_base64(trim(lines[1]));
  if (!raw) return korvane::fail("the signature line is not base64: " + raw.error());
  // 74 bytes: 2 for the algorithm, 8 for the key ID at offset 2, and 64 for the signature at
  // offset 10.
  if (raw->size() != 74)
    return korvane::fail("the signature line holds " + std::to_string(raw->size()) + " bytes instead of 74");
  Signature sig;
  auto algorithm = raw->substr(0, 2);
  // "ED" marks the prehashed form and "Ed" the plain one; any other pair is refused.
  if (algorithm == "ED")
    sig.prehashed = true;
  else if (algorithm != "Ed")
    return korvane::fail("unsupported signature algorithm \"" + algorithm + "\"");
  copy_into(sig.key_id, *raw, 2);
  copy_into(sig.signature, *raw, 10);
  if (lines[2].substr(0, kTrusted.size()) != kTrusted)
    return korvane::fail("the third line of the signature must begin with \"trusted comment: \"");
  // Only the exact prefix with its one space is removed; the rest of the line, trailing blanks
  // included, is what the global signature covers.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(trim(lines[3]));
  if (!global) return korvane::fail("the trusted comment's signature is not base64: " + global.error());
  if (global->size() != 64)
    return korvane::fail("the trusted comment's signature holds " + std::to_string(global->size()) +
                         " bytes instead of 64");
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

korvane::Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  // The prehashed form signs the 64-byte BLAKE2b-512 digest of the data, not the data itself.
  if (sig.prehashed) {
    Blake2b h;
    h.update(data.data(), data.size());
    auto digest = h.finish();
    if (!digest) return korvane::fail(digest.error());
    return check_signatures(key, sig, digest->data(), digest->size());
  }
  return check_signatures(key, sig, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

korvane::Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  std::ifstream in(file, std::ios::binary);
  if (!in) return korvane::fail("cannot read " + file.string());
  if (!sig.prehashed) {
    // The plain form needs all bytes at once for the one-shot Ed25519 check, so the whole file is
    // read into memory.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return korvane::fail("cannot read " + file.string());
    return check_signatures(key, sig, reinterpret_cast<const std::uint8_t*>(all.data()), all.size());
  }
  Blake2b h;
  std::vector<char> buf(1 << 16);
  // The last read is short and sets eof; its gcount bytes are still hashed before the loop ends.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Unlike eof or fail, bad signals a read error rather than the end of the file.
  if (in.bad()) return korvane::fail("cannot read " + file.string());
  auto digest = h.finish();
  if (!digest) return korvane::fail(digest.error());
  return check_signatures(key, sig, digest->data(), digest->size());
}

}  // namespace fw::minisign

// The updater's offline pieces: minisign key and signature files (read and checked with a
// key made here), release versions, the endpoint's placeholders and the manifest.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <tuple>

#include "common/platform.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace ms = fw::minisign;
namespace up = fw::updater;

namespace {

// EVP_EncodeBlock writes 4 characters per 3 bytes, padded, plus a NUL. The buffer holds
// 4·ceil(n/3)+1 bytes, and the resize to the returned count drops the NUL. For example, 5 bytes
// give a 9-byte buffer and 8 characters.
std::string b64(const std::string& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Gives the 64-byte BLAKE2b-512 digest that a prehashed ("ED") signature signs in place of the
// data.
std::string blake2b512(const std::string& data) {
  unsigned char md[64];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

// A throw-away Ed25519 key that writes minisign files.
class TestKey {
 public:
  // Each instance generates a new key pair. The 8 id bytes go into files as given, and key_id_text
  // shows them in reverse: 01…08 reads as "0807060504030201".
  explicit TestKey(std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08") : id_(std::move(id)) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  // The object owns key_ and frees it here. Copying is deleted because two copies would free the
  // same key.
  ~TestKey() { EVP_PKEY_free(key_); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  // Ed25519 public keys are 32 raw bytes.
  std::string raw_public() const {
    std::string pk(32, '\0');
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(pk.data()), &len);
    return pk;
  }
  // No digest is passed to EVP_DigestSignInit, so Ed25519 signs msg itself and gives a 64-byte
  // signature.
  std::string sign(const std::string& msg) const {
    std::string sig(64, '\0');
    std::size_t len = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  // "Ed" + 8-byte id + 32-byte key = 42 bytes, the length parse_public_key demands. This is 56
  // base64 characters.
  std::string key_line() const { return b64("Ed" + id_ + raw_public()); }
  // The comment's hex is fixed text. Parsing takes the id from the key line, not from the comment.
  std::string public_file() const { return "untrusted comment: minisign public key: 0807060504030201\n" + key_line() + "\n"; }
  // Writes four lines. The second is the base64 of the tag + id + signature, 2+8+64 = 74 bytes.
  // The last line signs the data signature's bytes followed by the trusted comment, so changing
  // either one breaks it.
  std::string signature_file(const std::string& data, bool prehashed, const std::string& comment = "timestamp:1") const {
    std::string sig = sign(prehashed ? blake2b512(data) : data);
    return "untrusted comment: signature from minisign secret key\n" + b64((prehashed ? "ED" : "Ed") + id_ + sig) +
           "\ntrusted comment: " + comment + "\n" + b64(sign(sig + comment)) + "\n";
  }

 private:
  // Copied into every key line and signature line after the two-byte algorithm tag.
  std::string id_;
  EVP_PKEY* key_ = nullptr;
};

TEST(Minisign, Base64IsStrict) {
  EXPECT_EQ(ms::decode_base64("aGVsbG8=").value(), "hello");
  EXPECT_EQ(ms::decode_base64("aGVsbA==").value(), "hell");
  EXPECT_EQ(ms::decode_base64("").value(), "");
  // Blanks at either end are refused too, although OpenSSL's decoder would skip them.
  for (const char* bad : {"aGVsbG8", "aGV=bG8=", "aGVs bG8=", "aGVsbG8*", "=GVsbG8=", " aGVsbG8=", "aGVsbG8=\n",
                          "aGVsbG8=\r", "a===", "aGVsbA=a", "===="})
    EXPECT_FALSE(ms::decode_base64(bad)) << bad;
  // Every length of every byte value reads back, with one and two padding characters.
  std::string bytes;
  // 37 is odd, so i·37+11 mod 256 takes all 256 byte values as i runs over any 256 consecutive
  // numbers.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xff));
  // Lengths 0 to 300 cover every remainder mod 3: no padding, "==" and "=".
  for (std::size_t len = 0; len <= bytes.size(); ++len) {
    std::string text(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(len));
    text.resize(static_cast<std::size_t>(n));
    auto decoded = ms::decode_base64(text);
    ASSERT_TRUE(decoded) << len << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes.substr(0, len)) << len;
  }
}

TEST(Minisign, PublicKeyForms) {
  TestKey key;
  const std::string file = key.public_file();
  // The key file, its base64 (the configuration's form), the bare key line, CRLF endings.
  for (const std::string& text : {file, b64(file), key.key_line(), std::string("untrusted comment: x\r\n") + key.key_line() + "\r\n"}) {
    auto pk = ms::parse_public_key(text);
    ASSERT_TRUE(pk) << text << ": " << pk.error();
    // The id bytes 01…08 come back reversed as text.
    EXPECT_EQ(ms::key_id_text(pk->key_id), "0807060504030201");
    EXPECT_EQ(std::string(pk->key.begin(), pk->key.end()), key.raw_public());
  }
  // The configured key of the application has the 152-character form.
  std::ifstream conf(KORVANE_SOURCE_DIR "/app-config/korvane.conf.json");
  std::string all((std::istreambuf_iterator<char>(conf)), std::istreambuf_iterator<char>());
  // `"pubkey": "` is 11 characters, so at + 11 is the first character of the key text.
  auto at = all.find("\"pubkey\": \"");
  ASSERT_NE(at, std::string::npos);
  // 152 base64 characters encode 114 bytes. That is the size of a file in public_file's form: a
  // 56-byte comment line and newline, then the 56-character key line and newline.
  auto shipped = ms::parse_public_key(all.substr(at + 11, 152));
  ASSERT_TRUE(shipped) << shipped.error();
  EXPECT_EQ(ms::key_id_text(shipped->key_id), "47F2A09C3105B8E6");
}

TEST(Minisign, MalformedPublicKeys) {
  TestKey key;
  // "Ed" plus 8 bytes is 10 bytes. "Xx" plus 40 bytes has the right length of 42 but a tag other
  // than "Ed".
  const std::tuple<std::string, std::string> cases[] = {
      {"", "the public key is empty"},
      {"not base64!", "the public key is not base64"},
      {b64("Ed" + std::string(8, 'i')), "holds 10 bytes instead of 42"},
      {b64("Xx" + std::string(40, 'k')), "not an Ed25519 minisign key"},
      {"comment\n" + key.key_line(), "must begin with \"untrusted comment:\""},
      {"untrusted comment: x\n" + key.key_line() + "\nextra", "3 lines instead of 2"},
  };
  for (const auto& [text, error] : cases) {
    auto pk = ms::parse_public_key(text);
    ASSERT_FALSE(pk) << text;
    EXPECT_NE(pk.error().find(error), std::string::npos) << pk.error();
  }
}

TEST(Minisign, SignaturesOfBothKindsVerify) {
  TestKey key;
  auto pk = ms::parse_public_key(key.public_file()).value();
  // The data is over 100000 bytes, so both the prehashed and the direct signature cover a long
  // input.
  const std::string data = "the new program\n" + std::string(100000, 'p');
  for (bool prehashed : {true, false}) {
    const std::string file = key.signature_file(data, prehashed, "timestamp:1700000000\tfile:agent");
    for (const std::string& text : {file, b64(file)}) {
      auto sig = ms::parse_signature(text);
      ASSERT_TRUE(sig) << sig.error();
      EXPECT_EQ(sig->prehashed, prehashed);
      EXPECT_EQ(sig->trusted_comment, "timestamp:1700000000\tfile:agent");
      EXPECT_TRUE(ms::verify(pk, *sig, data)) << prehashed;
      // Changed bytes, a changed trusted comment and another key are each refused.
      std::string tampered = data;
      // Flipping the lowest bit of one byte is enough for the data signature to fail.
      tampered[5] ^= 1;
      EXPECT_EQ(ms::verify(pk, *sig, tampered).error(), "the signature does not match the file's contents");
      // Only the trusted comment changes. The data check still passes, and the error names the
      // comment's own signature.
      auto forged = *sig;
      forged.trusted_comment = "timestamp:1\tfile:other";
      EXPECT_EQ(ms::verify(pk, forged, data).error(), "the signature of the trusted comment does not match");
    }
  }
  // A different id, shown reversed in the error as 1817161514131211. The id mismatch is reported
  // in place of a signature error.
  TestKey other("\x11\x12\x13\x14\x15\x16\x17\x18");
  auto foreign = ms::parse_signature(other.signature_file(data, true)).value();
  EXPECT_EQ(ms::verify(pk, foreign, data).error(), "signed with key 1817161514131211, not with the configured key 0807060504030201");
  // Same default id as key, so the id check passes and only the Ed25519 check over the data
  // catches it.
  TestKey impostor;  // same key ID, different key
  auto forged = ms::parse_signature(impostor.signature_file(data, true)).value();
  EXPECT_EQ(ms::verify(pk, forged, data).error(), "the signature does not match the file's contents");
}

TEST(Minisign, VerifyFileStreamsTheFile) {
  TestKey key;
  auto pk = ms::parse_public_key(key.public_file()).value();
  // Three times 65536 bytes plus 123 more, so the file does not end on a 65536-byte boundary.
  const std::string data(3 * 65536 + 123, 'f');
  auto path = std::filesystem::temp_directory_path() / ("korvane-minisign-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << data;
  for (bool prehashed : {true, false})
    EXPECT_TRUE(ms::verify_file(pk, ms::parse_signature(key.signature_file(data, prehashed)).value(), path));
  // One appended byte makes the file differ from the signed data.
  std::ofstream(path, std::ios::binary | std::ios::app) << "x";
  EXPECT_FALSE(ms::verify_file(pk, ms::parse_signature(key.signature_file(data, true)).value(), path));
  // With the file gone, the error mentions "cannot read".
  std::filesystem::remove(path);
  EXPECT_NE(ms::verify_file(pk, ms::parse_signature(key.signature_file(data, true)).value(), path).error().find("cannot read"),
            std::string::npos);
}

TEST(Minisign, MalformedSignatures) {
  TestKey key;
  const std::string good = key.signature_file("data", true);
  // Returns line i, counting from 0, of the good signature file, without its newline.
  auto line = [&](int i) {
    std::size_t start = 0;
    for (int k = 0; k < i; ++k) start = good.find('\n', start) + 1;
    return good.substr(start, good.find('\n', start) - start);
  };
  // 74 bytes: the 2-byte tag, the 8-byte id and the 64-byte signature. The cases below cut it to
  // 40 bytes or swap the tag for "Zz" at the same length.
  const std::string sig_raw = ms::decode_base64(line(1)).value();
  const std::tuple<std::string, std::string> cases[] = {
      {"", "the signature is empty"},
      {"bm90IGEgc2lnbmF0dXJl", "must begin with \"untrusted comment:\""},
      {"%%%", "the signature is not base64"},
      {line(0) + "\n" + line(1) + "\n" + line(2), "3 lines instead of 4"},
      {line(0) + "\n" + b64(sig_raw.substr(0, 40)) + "\n" + line(2) + "\n" + line(3), "holds 40 bytes instead of 74"},
      {line(0) + "\n" + b64("Zz" + sig_raw.substr(2)) + "\n" + line(2) + "\n" + line(3), "unsupported signature algorithm \"Zz\""},
      {line(0) + "\n" + line(1) + "\ncomment: x\n" + line(3), "must begin with \"trusted comment: \""},
      {line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + b64("short"), "holds 5 bytes instead of 64"},
      {line(0) + "\n" + line(1) + "\n" + line(2) + "\n!!!!", "the trusted comment's signature is not base64"},
  };
  for (const auto& [text, error] : cases) {
    auto sig = ms::parse_signature(text);
    ASSERT_FALSE(sig) << text;
    EXPECT_NE(sig.error().find(error), std::string::npos) << sig.error();
  }
}

// Per the table, a pre-release ranks below its release, and numeric parts compare as numbers
// (beta.11 > beta.2). A numeric part ranks below a word ("3.0.3-1" < "alpha"), and more parts rank
// higher (alpha.1 > alpha). "+build" is ignored and a leading "v" is accepted. Text that is not a
// version (junk, "3.0", "03.0.4", an empty or "01" pre-release) is never newer.
TEST(UpdaterVersions, SemanticVersionOrder) {
  const std::tuple<const char*, const char*, bool> newer[] = {
      {"3.0.4", "3.0.3", true},          {"3.0.3", "3.0.3", false},       {"3.1.0", "3.0.9", true},
      {"2.9.9", "3.0.0", false},         {"v3.0.10", "3.0.9", true},      {"junk", "3.0.3", false},
      {"3.0.3", "3.0.3-beta.1", true},   {"3.0.3-beta.1", "3.0.3", false}, {"3.0.3-beta.11", "3.0.3-beta.2", true},
      {"3.0.3-beta", "3.0.3-alpha.9", true}, {"3.0.3-alpha.1", "3.0.3-alpha", true}, {"3.0.3-1", "3.0.3-alpha", false},
      {"3.0.3+build.9", "3.0.3", false}, {"10.0.0", "9.99.99", true},     {"3.0", "2.0.0", false},
      {"03.0.4", "3.0.3", false},        {"3.0.4-", "3.0.3", false},      {"3.0.4-01", "3.0.3", false},
  };
  for (auto [a, b, want] : newer) EXPECT_EQ(up::version_newer(a, b), want) << a << " vs " << b;
}

TEST(UpdaterManifest, EndpointAndPlatform) {
  const std::string arch(platform::kArch);
  // The key is "linux-" followed by the build's architecture.
  EXPECT_EQ(up::platform_key(), "linux-" + arch);
  // Both {{target}} occurrences are replaced, not only the first.
  EXPECT_EQ(up::expand_endpoint("https://r.example/updater/{{target}}-{{arch}}.json?t={{target}}"),
            "https://r.example/updater/linux-" + arch + ".json?t=linux");
}

TEST(UpdaterManifest, ReadsTheBuildOfThisPlatform) {
  // Only the entry under the given platform key is taken. The darwin entry's url and signature are
  // ignored.
  auto r = up::read_manifest(R"({"version":"3.1.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
      "platforms":{"darwin-aarch64":{"url":"https://x/a","signature":"s1"},"linux-x86_64":{"url":"https://x/l","signature":"s2"}}})",
                             "linux-x86_64");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "3.1.0");
  EXPECT_EQ(r->url, "https://x/l");
  EXPECT_EQ(r->signature, "s2");
  EXPECT_EQ(r->notes, "n");
  EXPECT_EQ(r->date, "2026-01-01T00:00:00Z");

  // The checks follow the text, from the document's shape through version and platforms to the
  // chosen entry's url, which must be https.
  const std::tuple<const char*, const char*> bad[] = {
      {"[1]", "not a JSON object"},
      {"{\"version\": \"3", "not valid JSON"},
      // a number too large for a double is nlohmann's out_of_range, not a parse_error
      {R"({"version":"3.1.0","notes":1e400})", "not valid JSON"},
      {"{\"version\": 3}", "holds no version"},
      {R"({"version":"3.1"})", "\"3.1\" is not a semantic version"},
      {R"({"version":"3.1.0"})", "lists no platforms"},
      {R"({"version":"3.1.0","platforms":{}})", "has no build for linux-x86_64 (it offers: none)"},
      {R"({"version":"3.1.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "no download address"},
      {R"({"version":"3.1.0","platforms":{"linux-x86_64":{"url":"http://x/l"}}})", "does not use https"},
  };
  for (auto [body, error] : bad) {
    auto m = up::read_manifest(body, "linux-x86_64");
    ASSERT_FALSE(m) << body;
    EXPECT_NE(m.error().find(error), std::string::npos) << m.error();
  }
}

}  // namespace

// libFuzzer target for the minisign public key and signature texts, which come from the
// release server (the signature in the manifest) and from the configuration (the key).
//
// Every input is read both as a key and as a signature; each must give a value or an
// error text. What is read is written out again in minisign's own file format (and as
// that file's base64, as manifests carry it) and must read back the same.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/minisign.hpp"

namespace ms = fw::minisign;

namespace {

std::string base64(std::string_view raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

template <class A>
std::string bytes(const A& a) {
  return std::string(reinterpret_cast<const char*>(a.data()), a.size());
}

bool same_key(const ms::PublicKey& a, const ms::PublicKey& b) { return a.key_id == b.key_id && a.key == b.key; }

bool same_signature(const ms::Signature& a, const ms::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

void check_key(std::string_view text) {
  auto key = ms::parse_public_key(text);
  if (!key) {
    if (key.error().empty()) std::abort();
    return;
  }
  const auto line = base64("Ed" + bytes(key->key_id) + bytes(key->key));
  const auto file = "untrusted comment: minisign public key " + ms::key_id_text(key->key_id) + "\n" + line + "\n";
  for (const auto& form : {line, file, base64(file)}) {
    auto back = ms::parse_public_key(form);
    if (!back || !same_key(*back, *key)) std::abort();
  }
}

void check_signature(std::string_view text) {
  auto sig = ms::parse_signature(text);
  if (!sig) {
    if (sig.error().empty()) std::abort();
    return;
  }
  // Lines end in "\r\n": the reader takes one "\r" off each, so a comment that itself
  // ends in "\r" keeps it.
  const auto file = "untrusted comment: signature from minisign secret key\r\n" +
                    base64((sig->prehashed ? "ED" : "Ed") + bytes(sig->key_id) + bytes(sig->signature)) +
                    "\r\ntrusted comment: " + sig->trusted_comment + "\r\n" + base64(bytes(sig->global_signature)) +
                    "\r\n";
  for (const auto& form : {file, base64(file)}) {
    auto back = ms::parse_signature(form);
    if (!back || !same_signature(*back, *sig)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_key(text);
  check_signature(text);
  return 0;
}

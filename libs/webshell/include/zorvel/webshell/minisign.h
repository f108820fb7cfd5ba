#pragma once
// Minisign public keys and signatures, and their verification with
// Ed25519: over the file itself ("Ed") or over its BLAKE2b-512 hash ("ED",
// the prehashed form), and the trusted comment's global signature.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zorvel/base/error.h"

namespace zorvel::webshell::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Strict standard base64 (padding required, nothing else accepted).
std::expected<std::string, base::Error> decode_base64(std::string_view text);

// The text of a public-key file ("untrusted comment: …" line, then the key
// line), or the key line alone. Error "invalid_public_key".
std::expected<PublicKey, base::Error> read_public_key(std::string_view file_text);
// The text of a .minisig file. Error "invalid_signature".
std::expected<Signature, base::Error> read_signature(std::string_view file_text);

// Errors: "wrong_key" (signed by another key), "signature_mismatch" (the
// data or the trusted comment is not what was signed).
std::expected<void, base::Error> verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace zorvel::webshell::minisign

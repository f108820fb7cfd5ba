#include "zorvel/webshell/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zorvel::webshell::minisign {
namespace {

base::Error error(const char* code, std::string message) { return base::Error{code, std::move(message)}; }

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool ready() {
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

}  // namespace

std::expected<std::string, base::Error> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(error("invalid_base64", "the length is not a multiple of 4"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::unexpected(error("invalid_base64", "text after the padding"));
      v[j] = value_of(c);
      if (v[j] < 0) return std::unexpected(error("invalid_base64", "a character outside the alphabet"));
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits the padding drops must be zero, so that one text means one value.
    if ((padding == 1 && (n & 0xff) != 0) || (padding == 2 && (n & 0xffff) != 0)) {
      return std::unexpected(error("invalid_base64", "not the canonical form"));
    }
    out += static_cast<char>((n >> 16) & 0xff);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

std::expected<PublicKey, base::Error> read_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (!lines.empty() && lines.front().starts_with("untrusted comment:")) lines.erase(lines.begin());
  if (lines.size() != 1) return std::unexpected(error("invalid_public_key", "not one key line"));
  auto raw = decode_base64(lines.front());
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
    return std::unexpected(error("invalid_public_key", "not an Ed25519 minisign key"));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, base::Error> read_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(error("invalid_signature", "not the four lines of a signature file"));
  }
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 74) return std::unexpected(error("invalid_signature", "the signature line is damaged"));
  Signature signature;
  const auto algorithm = raw->substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected(error("invalid_signature", "an unknown signature algorithm"));
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
  std::memcpy(signature.signature.data(), raw->data() + 10, 64);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected(error("invalid_signature", "the global signature is damaged"));
  }
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

std::expected<void, base::Error> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (!ready()) return std::unexpected(error("signature_mismatch", "the signature library did not start"));
  if (key.key_id != signature.key_id) {
    return std::unexpected(error("wrong_key", "signed by another key than the built-in one"));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int checked = 0;
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (checked != 0) return std::unexpected(error("signature_mismatch", "the package is not what was signed"));
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return std::unexpected(error("signature_mismatch", "the trusted comment is not what was signed"));
  }
  return {};
}

}  // namespace zorvel::webshell::minisign

#pragma once
// The proof key of one browser sign-in (PKCE, method S256): a secret
// verifier that never leaves the program until the exchange, and the
// challenge the start request carries.

#include <string>
#include <string_view>

namespace zorvel::desktop::sign_in {

struct ProofKey {
  std::string verifier;   // 32 random bytes, unpadded base64url (43 characters)
  std::string challenge;  // SHA-256 of the verifier's text, the same form
};

// Bytes in base64url (RFC 4648 section 5) without "=" padding.
std::string base64url(std::string_view bytes);

// The S256 challenge of a verifier.
std::string challenge_of(std::string_view verifier);

// A fresh key from the system's cryptographic random source. Any thread.
ProofKey make_proof_key();

}  // namespace zorvel::desktop::sign_in

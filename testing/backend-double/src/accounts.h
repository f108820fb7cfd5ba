#pragma once
// Who is signed in: access and refresh tokens, browser sign-ins in
// progress, realtime tickets and the replies kept per idempotency key.
// Not thread-safe; the backend's lock guards it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zorvel/backend_double/server.h"

namespace zorvel::backend_double {

std::int64_t unix_now();
// Random bytes as lower-case hex.
std::string random_hex(std::size_t bytes);
std::string random_uuid();
// Lower-case hyphenated UUID text of version 4, the form the client makes.
bool is_v4_uuid(std::string_view text);
// Any hyphenated UUID text, either case.
bool is_uuid(std::string_view text);

enum class RefreshOutcome { renewed, unknown, used, revoked };

class Accounts {
 public:
  IssuedSession issue(std::string_view user, std::int64_t ttl_s);
  // The user an access token stands for while it is valid.
  std::optional<std::string> user_of(std::string_view access_token) const;
  // Rotates a refresh token: a new pair, the old pair no longer valid.
  RefreshOutcome refresh(std::string_view refresh_token, std::int64_t ttl_s, IssuedSession& issued);
  // Ends the session of an access token (sign-out).
  void sign_out(std::string_view access_token);
  void expire_access_tokens();
  void revoke_refresh_tokens();

  // Browser sign-in: a flow per started sign-in, keyed by its state text.
  std::string start_sign_in(std::string challenge);
  struct Flow {
    std::string challenge;
    std::optional<std::string> user;  // set once approved
    bool denied = false;               // the user refused on the authorisation page
  };
  Flow* flow(std::string_view state);
  void finish_sign_in(std::string_view state);
  std::size_t approve(std::string_view user);

  // Realtime tickets: single use, short-lived.
  std::string issue_ticket(std::string_view user, std::string_view organization);
  std::optional<std::string> redeem_ticket(std::string_view ticket);

  // Replies of authenticated POSTs that succeeded, by (user, key).
  struct Stored {
    std::string path;
    std::string body;
    Reply reply;
  };
  const Stored* stored(std::string_view user, std::string_view key) const;
  void store(std::string_view user, std::string_view key, Stored stored);

 private:
  struct Access {
    std::string user;
    std::int64_t expires_at = 0;
    bool valid = true;
  };
  struct Refresh {
    std::string user;
    std::string access_token;
    RefreshOutcome state = RefreshOutcome::renewed;  // renewed: still usable
  };
  struct Ticket {
    std::string organization;
    std::int64_t expires_at = 0;
  };
  std::map<std::string, Access, std::less<>> access_;
  std::map<std::string, Refresh, std::less<>> refresh_;
  std::map<std::string, Flow, std::less<>> flows_;
  std::map<std::string, Ticket, std::less<>> tickets_;
  std::map<std::pair<std::string, std::string>, Stored> stored_;
};

}  // namespace zorvel::backend_double

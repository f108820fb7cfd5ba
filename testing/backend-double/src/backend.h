#pragma once
// What the backend answers, apart from the wire: the checks every request
// passes, the scripted replies, and the route table's handlers. Thread-safe:
// one lock guards all of it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts.h"
#include "zorvel/backend_double/server.h"

namespace zorvel::backend_double {

using Json = nlohmann::json;

// A file sent from one operator to another, held by the backend.
struct Transfer {
  std::string id;
  std::string organization;
  std::string sender;
  std::string recipient;
  std::string filename;
  std::int64_t size = 0;
  std::string sha256;
  std::string data;
  std::string state;  // "UPLOADING", "AVAILABLE", "FAILED", "ACKNOWLEDGED"
  std::int64_t expires_at = 0;
  std::int64_t chunks_taken = 0;  // chunk requests answered with success
  bool chunk_failed = false;      // the "fail_chunk" fault has struck
};

// The ways a test makes the transfer routes misbehave, by mode (README):
// each with its number, 0 when it takes none.
using TransferFaults = std::map<std::string, std::int64_t, std::less<>>;

// The clock of an organisation's station: while the record is PLAYING its
// position advances from the record's "current_position_ms", which holds the
// position as it was at `since`.
struct StationClock {
  std::chrono::steady_clock::time_point since;
  bool frozen = false;  // by a test control
};

// Everything a handler may read or change.
struct State {
  Options options;
  std::string base_url;  // "https://host:port", once listening
  Json world;
  Accounts accounts;
  std::map<std::string, Transfer> transfers;
  // Faults by the transfer's id or by its file's sha256.
  std::map<std::string, TransferFaults, std::less<>> transfer_faults;
  // The most bytes the transfers an organisation holds may add up to; 0: no limit.
  std::int64_t transfer_quota = 0;
  // The update server's release description (empty: no update) and packages.
  std::string release;
  std::map<std::string, std::string> packages;
  std::map<std::string, StationClock, std::less<>> station_clocks;  // by organisation id
  // The organisations whose station the current call changed; the server
  // sends their notices once the lock is released.
  std::vector<std::string> changed_stations;
};

// One authenticated or open call, as a handler receives it.
struct Call {
  const Request& request;
  std::string user;                           // empty on the open routes
  std::vector<std::string> params;            // the {…} segments of the route
  std::map<std::string, std::string> query;   // decoded
  Json body;                                  // null without a body
};

using Handler = Reply (*)(State&, const Call&);

enum class Access { open, signed_in };

struct Route {
  std::string_view method;
  std::string_view pattern;  // segments in braces match one non-empty segment
  Access access;
  Handler handler;
};

// The route table, in routes.cpp.
const std::vector<Route>& routes();

// Reply helpers for handlers.
Reply json_reply(int status, const Json& body);
Reply error_reply(int status, std::string_view code);
// The lower-case text of a body member, when it is text.
std::optional<std::string> text_member(const Json& body, std::string_view key);
// The world's pieces, as handlers look for them (null pointers when absent).
Json* find_organization(State& state, std::string_view id);
Json* find_member(Json& organization, std::string_view user);
std::string display_name(State& state, Json& organization, std::string_view user);
// The organisation named by the query's or the body's "organization_id"
// when the user is one of its members; otherwise the reply to send.
std::variant<Json*, Reply> member_organization(State& state, const Call& call, const std::optional<std::string>& id);
// A room credential for one room.
Json room_credential(State& state, std::string_view room, std::string_view user, std::string_view name, bool rx,
                     bool tx);
// The station clock (station.cpp). The record with its position as it
// stands now.
Json station_now(const State& state, std::string_view organization, Json record);
// Writes the position as it stands into the record and restarts the clock
// from it, before a change that may set a new one.
void settle_station(State& state, std::string_view organization, Json& record);
// Restarts the clock from the record's position, just set.
void restart_station_clock(State& state, std::string_view organization);
// A new world: every organisation's clock restarts, running.
void reset_station_clocks(State& state);
// The default world's JSON.
std::string_view default_world();
// Refuses text that is not a world.
std::optional<std::string> check_world(const Json& world);

class Backend {
 public:
  explicit Backend(Options options);

  struct Handled {
    Reply reply;
    std::vector<std::string> changed_stations;  // organisation ids
  };
  Handled handle(const Request& request);

  void script(std::string method, std::string path, Reply reply, std::size_t times);
  void clear_scripts();

  IssuedSession issue_session(std::string_view user, std::int64_t ttl_s);
  void expire_access_tokens();
  void revoke_refresh_tokens();
  std::size_t approve_sign_in(std::string_view user);
  std::optional<std::string> redeem_ticket(std::string_view ticket);

  void set_release(std::string json_text);
  void put_package(std::string name, std::string bytes);
  std::expected<void, std::string> set_world(std::string_view text);
  std::string world() const;
  // The station controls; an error text for an unknown organisation, a
  // missing station or a record that is neither an object nor null.
  std::expected<void, std::string> put_station(std::string_view organization, std::string_view json_text);
  std::expected<void, std::string> set_station_position(std::string_view organization, std::int64_t position_ms);
  std::expected<void, std::string> set_station_clock(std::string_view organization, bool running);
  // The transfer controls (radio_routes.cpp).
  std::expected<std::string, std::string> put_transfer(std::string_view organization, std::string_view sender,
                                                       std::string_view recipient, std::string filename,
                                                       std::string bytes);
  std::expected<void, std::string> set_transfer_fault(std::string_view key, std::string_view mode, std::int64_t value);
  std::expected<void, std::string> expire_transfer(std::string_view id);
  void set_transfer_quota(std::int64_t bytes);
  void set_base_url(std::string url);

 private:
  struct Script {
    Reply reply;
    std::size_t left;  // 0: every time
  };
  Reply answer(const Request& request);  // under mutex_
  std::optional<Reply> take_script(const std::string& method, const Request& request);

  mutable std::mutex mutex_;
  State state_;                                                    // guarded by mutex_
  std::map<std::pair<std::string, std::string>, std::deque<Script>> scripts_;  // guarded by mutex_
};

}  // namespace zorvel::backend_double

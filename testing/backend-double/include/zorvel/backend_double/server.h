#pragma once
// The backend double: the backend's REST API over HTTPS on loopback, with a
// certificate from a test CA made when it starts. It keeps accounts, tokens
// and a small world (organisations, networks, invitation spaces, stations,
// transfers) and checks requests as the backend does: the bearer token, the
// idempotency key of every authenticated POST, the refresh token. Tests may
// script any route's next replies and read a record of every request.
// See testing/backend-double/README.md.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvel::backend_double {

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port, see Server::port()
  int threads = 2;
  // Lifetime of the access tokens the refresh route issues.
  std::chrono::seconds access_ttl{900};
  // Room credentials point here; with a secret their tokens are HS256 room
  // tokens the media-server double accepts, without one opaque texts.
  std::string media_url = "ws://127.0.0.1:7880";
  std::string media_secret;
  // The initial world as JSON text (README); empty: a small default world.
  std::string world_json;
};

// One reply, as a route answers it or a test scripts it.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // empty: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before anything is sent
  // Sends the header (with the full Content-Length) and this many body
  // bytes, then sends nothing more until the client goes away.
  std::optional<std::size_t> stall_after;
  // Reads the request and never answers.
  bool no_answer = false;
  // Sends the header (with the full Content-Length) and this many body
  // bytes, then closes the connection.
  std::optional<std::size_t> close_after;
  // Sends the body chunked, without a Content-Length.
  bool chunked = false;

  static Reply json(int status, std::string body) { return Reply{.status = status, .body = std::move(body)}; }
};

// One request as it reached the double.
struct Request {
  std::uint64_t id = 0;          // in arrival order, from 1
  std::uint64_t connection = 0;  // the TCP connection it came on, from 1
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
  int status = 0;              // what was answered; 0 while unanswered
  bool client_closed = false;  // the client went away before the whole reply was sent

  // The first value of a header (name in any case); none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// A session as the sign-in or refresh routes issue it.
struct IssuedSession {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
  // Its compact JSON, as the sign-in reply carries it.
  std::string json() const;
};

class Server {
 public:
  // Makes the test CA and the server certificate, binds and starts; fails
  // with a message.
  static std::expected<std::unique_ptr<Server>, std::string> start(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>": what a client takes as its API base.
  std::string base_url() const;
  // The test CA's certificate (PEM): the only root a client needs.
  const std::string& ca_pem() const;
  std::expected<void, std::string> write_ca(const std::string& path) const;

  // The next `times` requests of this method and path (without the query,
  // or with it when the scripted path has one) get `reply` instead of the
  // route's own answer; times 0: every one until cleared. Scripts of one
  // route queue up in the order given. Authentication, the idempotency key
  // and the body are still checked first.
  void script(std::string method, std::string path, Reply reply, std::size_t times = 1);
  void clear_scripts();

  std::vector<Request> requests() const;
  std::vector<Request> requests(std::string_view method, std::string_view path) const;
  void clear_requests();
  // Waits until at least `count` requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the request with this id has been answered or its client left.
  bool wait_until_finished(std::uint64_t id, std::chrono::milliseconds timeout) const;

  // A new signed-in session of a user of the world.
  IssuedSession issue_session(std::string_view user_id, std::chrono::seconds ttl);
  // Every access token issued so far is refused from now on (their
  // sessions can still be refreshed).
  void expire_access_tokens();
  // Every refresh token issued so far is refused from now on.
  void revoke_refresh_tokens();
  // Completes the pending browser sign-ins for this user; how many.
  std::size_t approve_sign_in(std::string_view user_id);

  // The update server: the release description the update endpoint answers
  // (empty: 204, no update) and the packages served at /packages/NAME.
  void set_release(std::string json_text);
  void put_package(std::string name, std::string bytes);

  // Replaces the world (README); fails on text that is not a world.
  std::expected<void, std::string> set_world(std::string_view json_text);
  std::string world() const;

  // The station (README): replaces the organisation's station record (JSON
  // null removes it), sets its position, or freezes (running false) and
  // restarts its clock. A new record or position, like every accepted
  // station command, sends the station notice to the organisation's
  // realtime connections.
  std::expected<void, std::string> put_station(std::string_view organization_id, std::string_view json_text);
  std::expected<void, std::string> set_station_position(std::string_view organization_id, std::int64_t position_ms);
  std::expected<void, std::string> set_station_clock(std::string_view organization_id, bool running);

  // Transfers (README). A transfer the server holds whole, offered by
  // `sender` to `recipient`, as if uploaded; its id.
  std::expected<std::string, std::string> put_transfer(std::string_view organization_id, std::string_view sender,
                                                       std::string_view recipient, std::string filename,
                                                       std::string bytes);
  // Makes the routes misbehave for the transfer whose id or file's sha256
  // is `key`, in one of the README's modes ("none" clears the key's).
  std::expected<void, std::string> set_transfer_fault(std::string_view key, std::string_view mode,
                                                      std::int64_t value = 0);
  // The transfer's offer runs out now.
  std::expected<void, std::string> expire_transfer(std::string_view id);
  // The most bytes an organisation's unexpired transfers may hold; 0: no limit.
  void set_transfer_quota(std::int64_t bytes);

  // Sends a text notice to every realtime connection of an organisation;
  // how many received it.
  std::size_t push_event(std::string_view organization_id, std::string_view text);
  // The same with a binary message, or a Ping (payload cut to 125 bytes).
  std::size_t push_binary_event(std::string_view organization_id, std::string_view bytes);
  std::size_t ping_event_connections(std::string_view organization_id, std::string_view payload);
  // The payloads of every Pong the realtime connections received, in order.
  std::vector<std::string> event_pongs() const;
  std::size_t event_connections(std::string_view organization_id) const;
  // Ends the organisation's realtime connections, as a backend restart would.
  std::size_t close_event_connections(std::string_view organization_id);
  // Sends them a Close message (1001) instead.
  std::size_t send_event_close(std::string_view organization_id);
  // While on, a realtime upgrade is read and never answered.
  void silence_events(bool silent);

  // One control command (README), one line of reply starting with "ok" or
  // "error". Any thread.
  std::string control(std::string_view line);

  // Closes every connection and stops; also done by the destructor.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The identities of the default world.
inline constexpr std::string_view kDefaultUser = "5f0e3b8a-2c1d-4e6f-9a7b-1c2d3e4f5a6b";
inline constexpr std::string_view kSecondUser = "8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d";
inline constexpr std::string_view kDefaultOrganization = "0d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a";
inline constexpr std::string_view kDefaultNetwork = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
inline constexpr std::string_view kDefaultSpace = "guest-space-token-0123456789abcdefghijklmnopqrstuv";

}  // namespace zorvel::backend_double

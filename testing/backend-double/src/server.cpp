// The wire side of the double: TLS, HTTP/1.1 with keep-alive, the request
// record, the scripted delays and stalls, and the realtime WebSocket.
#include "zorvel/backend_double/server.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "backend.h"
#include "control.h"
#include "event_channel.h"
#include "zorvel/backend_double/test_ca.h"

namespace zorvel::backend_double {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;
constexpr std::string_view kEventsPath = "/api/v1/events";
// What the backend sends an organisation's realtime connections when its
// station changed.
constexpr std::string_view kStationNotice = R"({"kind":"state.changed","change_kind":"radio_station_update"})";

}  // namespace

// Members are destroyed bottom-up: the acceptor and every connection (inside
// the io_context) before the TLS context and the backend they use.
struct Server::Impl {
  explicit Impl(Options opts)
      : options(opts), backend(opts), events([this](std::string_view ticket) { return backend.redeem_ticket(ticket); }) {}

  Options options;
  TestCredentials credentials;
  Backend backend;
  EventChannel events;

  mutable std::mutex record_mutex;
  mutable std::condition_variable record_changed;
  std::map<std::uint64_t, Request> record;  // guarded by record_mutex
  std::uint64_t next_request = 0;           // guarded by record_mutex
  std::atomic<std::uint64_t> next_connection{0};

  ssl::context tls{ssl::context::tls_server};
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  bool stopped = false;

  std::uint64_t add(Request request) {
    std::lock_guard lock(record_mutex);
    request.id = ++next_request;
    const auto id = request.id;
    record.emplace(id, std::move(request));
    record_changed.notify_all();
    return id;
  }

  void finish(std::uint64_t id, int status, bool client_closed) {
    std::lock_guard lock(record_mutex);
    if (auto it = record.find(id); it != record.end()) {
      it->second.status = status;
      it->second.client_closed = client_closed;
    }
    record_changed.notify_all();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), use_tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      // A reply's last short write must not wait for the client's delayed
      // acknowledgement: the benches would measure the double.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(socket.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }

  // Waits until the client goes away (or the double stops).
  static asio::awaitable<void> hold(TlsStream& stream) {
    beast::get_lowest_layer(stream).expires_never();
    char byte;
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), use_tuple);
      if (ec) co_return;
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    auto stream = std::make_shared<TlsStream>(std::move(socket), tls);
    const std::uint64_t connection = ++next_connection;
    beast::get_lowest_layer(*stream).expires_after(10s);
    if (auto [ec] = co_await stream->async_handshake(ssl::stream_base::server, use_tuple); ec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      beast::get_lowest_layer(*stream).expires_after(120s);
      http::request_parser<http::string_body> parser;
      parser.header_limit(64 * 1024);
      parser.body_limit(kMaxRequestBody);
      if (auto [ec, n] = co_await http::async_read_header(*stream, buffer, parser, use_tuple); ec) break;
      const auto& head = parser.get();
      if (beast::iequals(head[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (auto [ec, n] = co_await asio::async_write(*stream, asio::buffer(kContinue), use_tuple); ec) break;
      }
      auto [read_error, n] = co_await http::async_read(*stream, buffer, parser, use_tuple);
      if (read_error == http::error::body_limit) {
        http::response<http::string_body> refused{http::status::payload_too_large, 11};
        refused.set(http::field::content_type, "application/json");
        refused.body() = R"({"code":"payload_too_large"})";
        refused.keep_alive(false);
        refused.prepare_payload();
        co_await http::async_write(*stream, refused, use_tuple);
        break;
      }
      if (read_error) break;
      http::request<http::string_body> incoming = parser.release();

      Request request;
      request.connection = connection;
      request.method = std::string(incoming.method_string());
      request.target = std::string(incoming.target());
      request.path = request.target.substr(0, request.target.find('?'));
      for (const auto& field : incoming) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        request.headers.emplace_back(std::move(name), std::string(field.value()));
      }
      request.body = incoming.body();

      if (request.path == kEventsPath && websocket::is_upgrade(incoming)) {
        const auto id = add(request);
        co_await events.serve(std::move(*stream), std::move(incoming),
                              [this, id](int status, bool client_closed) { finish(id, status, client_closed); });
        co_return;
      }

      const std::uint64_t id = add(request);
      const Backend::Handled handled = backend.handle(request);
      const Reply& reply = handled.reply;
      // Before the reply, so a client that has it can count on the notice.
      for (const auto& organization : handled.changed_stations) events.push_text(organization, kStationNotice);
      beast::get_lowest_layer(*stream).expires_never();
      if (reply.delay > 0ms) {
        asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
        co_await timer.async_wait(use_tuple);
      }
      if (reply.no_answer) {
        co_await hold(*stream);
        finish(id, 0, true);
        co_return;
      }
      http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
      if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      response.body() = reply.body;
      response.keep_alive(incoming.keep_alive() && !reply.close_after);
      if (reply.chunked) {
        response.chunked(true);
      } else {
        response.prepare_payload();
      }
      if (reply.close_after) {
        http::response_serializer<http::string_body> serializer(response);
        if (auto [ec, written] = co_await http::async_write_header(*stream, serializer, use_tuple); ec) break;
        const auto part = std::min(*reply.close_after, reply.body.size());
        co_await asio::async_write(*stream, asio::buffer(reply.body.data(), part), use_tuple);
        finish(id, reply.status, true);
        beast::get_lowest_layer(*stream).close();
        co_return;
      }
      if (reply.stall_after) {
        http::response_serializer<http::string_body> serializer(response);
        if (auto [ec, written] = co_await http::async_write_header(*stream, serializer, use_tuple); ec) break;
        const auto part = std::min(*reply.stall_after, reply.body.size());
        co_await asio::async_write(*stream, asio::buffer(reply.body.data(), part), use_tuple);
        co_await hold(*stream);
        finish(id, reply.status, true);
        co_return;
      }
      auto [write_error, written] = co_await http::async_write(*stream, response, use_tuple);
      finish(id, reply.status, static_cast<bool>(write_error));
      if (write_error || !response.keep_alive()) break;
    }
    beast::get_lowest_layer(*stream).expires_after(2s);
    co_await stream->async_shutdown(use_tuple);
  }

};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::expected<std::unique_ptr<Server>, std::string> Server::start(Options options) {
  if (options.threads < 1) return std::unexpected(std::string("at least one thread"));
  if (!options.world_json.empty()) {
    Json world = Json::parse(options.world_json, nullptr, false);
    if (world.is_discarded()) return std::unexpected(std::string("the world is not JSON"));
    if (auto fault = check_world(world)) return std::unexpected(std::move(*fault));
  }
  auto impl = std::make_unique<Impl>(options);
  auto credentials = make_test_credentials({"localhost", options.host});
  if (!credentials) return std::unexpected(credentials.error());
  impl->credentials = std::move(*credentials);

  beast::error_code ec;
  impl->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  impl->tls.use_certificate_chain(asio::buffer(impl->credentials.cert_pem), ec);
  if (!ec) impl->tls.use_private_key(asio::buffer(impl->credentials.key_pem), ssl::context::pem, ec);
  if (ec) return std::unexpected("TLS setup: " + ec.message());

  const auto address = asio::ip::make_address(options.host, ec);
  if (ec) return std::unexpected("bad host " + options.host);
  const tcp::endpoint endpoint(address, options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                                 ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  const std::string host = address.is_v6() ? "[" + options.host + "]" : options.host;
  impl->backend.set_base_url("https://" + host + ":" + std::to_string(impl->port));

  impl->work.emplace(impl->io.get_executor());
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  for (int i = 0; i < options.threads; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::base_url() const {
  const bool v6 = impl_->options.host.find(':') != std::string::npos;
  return "https://" + (v6 ? "[" + impl_->options.host + "]" : impl_->options.host) + ":" + std::to_string(port());
}

const std::string& Server::ca_pem() const { return impl_->credentials.ca_pem; }

std::expected<void, std::string> Server::write_ca(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << impl_->credentials.ca_pem;
  out.close();
  if (!out) return std::unexpected("cannot write " + path);
  return {};
}

void Server::script(std::string method, std::string path, Reply reply, std::size_t times) {
  impl_->backend.script(std::move(method), std::move(path), std::move(reply), times);
}

void Server::clear_scripts() { impl_->backend.clear_scripts(); }

std::vector<Request> Server::requests() const {
  std::lock_guard lock(impl_->record_mutex);
  std::vector<Request> all;
  for (const auto& [id, request] : impl_->record) all.push_back(request);
  return all;
}

std::vector<Request> Server::requests(std::string_view method, std::string_view path) const {
  std::vector<Request> found;
  for (auto& request : requests()) {
    if (request.method == method && (request.path == path || request.target == path)) found.push_back(std::move(request));
  }
  return found;
}

void Server::clear_requests() {
  std::lock_guard lock(impl_->record_mutex);
  impl_->record.clear();
}

bool Server::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->record_mutex);
  return impl_->record_changed.wait_for(lock, timeout, [&] { return impl_->record.size() >= count; });
}

bool Server::wait_until_finished(std::uint64_t id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->record_mutex);
  return impl_->record_changed.wait_for(lock, timeout, [&] {
    const auto it = impl_->record.find(id);
    return it != impl_->record.end() && (it->second.status != 0 || it->second.client_closed);
  });
}

IssuedSession Server::issue_session(std::string_view user_id, std::chrono::seconds ttl) {
  return impl_->backend.issue_session(user_id, ttl.count());
}

void Server::expire_access_tokens() { impl_->backend.expire_access_tokens(); }
void Server::revoke_refresh_tokens() { impl_->backend.revoke_refresh_tokens(); }
std::size_t Server::approve_sign_in(std::string_view user_id) { return impl_->backend.approve_sign_in(user_id); }

std::expected<void, std::string> Server::set_world(std::string_view json_text) {
  return impl_->backend.set_world(json_text);
}

std::string Server::world() const { return impl_->backend.world(); }

void Server::set_release(std::string json_text) { impl_->backend.set_release(std::move(json_text)); }

void Server::put_package(std::string name, std::string bytes) {
  impl_->backend.put_package(std::move(name), std::move(bytes));
}

std::expected<void, std::string> Server::put_station(std::string_view organization_id, std::string_view json_text) {
  auto done = impl_->backend.put_station(organization_id, json_text);
  if (done) impl_->events.push_text(organization_id, kStationNotice);
  return done;
}

std::expected<void, std::string> Server::set_station_position(std::string_view organization_id,
                                                              std::int64_t position_ms) {
  auto done = impl_->backend.set_station_position(organization_id, position_ms);
  if (done) impl_->events.push_text(organization_id, kStationNotice);
  return done;
}

std::expected<void, std::string> Server::set_station_clock(std::string_view organization_id, bool running) {
  return impl_->backend.set_station_clock(organization_id, running);
}

std::expected<std::string, std::string> Server::put_transfer(std::string_view organization_id,
                                                             std::string_view sender, std::string_view recipient,
                                                             std::string filename, std::string bytes) {
  return impl_->backend.put_transfer(organization_id, sender, recipient, std::move(filename), std::move(bytes));
}

std::expected<void, std::string> Server::set_transfer_fault(std::string_view key, std::string_view mode,
                                                            std::int64_t value) {
  return impl_->backend.set_transfer_fault(key, mode, value);
}

std::expected<void, std::string> Server::expire_transfer(std::string_view id) {
  return impl_->backend.expire_transfer(id);
}

void Server::set_transfer_quota(std::int64_t bytes) { impl_->backend.set_transfer_quota(bytes); }

std::size_t Server::push_event(std::string_view organization_id, std::string_view text) {
  return impl_->events.push_text(organization_id, text);
}

std::size_t Server::push_binary_event(std::string_view organization_id, std::string_view bytes) {
  return impl_->events.push_binary(organization_id, bytes);
}

std::size_t Server::ping_event_connections(std::string_view organization_id, std::string_view payload) {
  return impl_->events.ping(organization_id, payload);
}

std::vector<std::string> Server::event_pongs() const { return impl_->events.pongs(); }

std::size_t Server::event_connections(std::string_view organization_id) const {
  return impl_->events.count(organization_id);
}

std::size_t Server::close_event_connections(std::string_view organization_id) {
  return impl_->events.drop(organization_id);
}

std::size_t Server::send_event_close(std::string_view organization_id) { return impl_->events.close(organization_id); }

void Server::silence_events(bool silent) { impl_->events.set_silent(silent); }

std::string Server::control(std::string_view line) { return run_control(*this, line); }

void Server::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->work.reset();
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
}

}  // namespace zorvel::backend_double

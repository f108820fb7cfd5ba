// The wire side and the two routes of the release site's double.
#include "zorvel/release_site/server.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "zorvel/backend_double/test_ca.h"

namespace zorvel::release_site {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr std::string_view kReleasePath = "/releases/download/";
constexpr std::string_view kAssetPath = "/release-assets/";

// What one redirect hands to the asset host.
struct Ticket {
  std::string asset;  // the key of the asset
  std::optional<std::size_t> stall_after;
  bool chunked = false;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  std::optional<std::string> location;
  std::optional<std::size_t> stall_after;
  bool chunked = false;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  const std::string wanted = lower(std::string(name));
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

struct Server::Impl {
  Options options;
  backend_double::TestCredentials credentials;

  mutable std::mutex mutex;
  std::map<std::string, std::string> assets;  // guarded by mutex: "owner/repo/tag/name" -> bytes
  std::map<std::string, Ticket> tickets;      // guarded by mutex
  std::optional<Fault> fault;                 // guarded by mutex
  std::size_t fault_times = 0;                // guarded by mutex; 0: until cleared
  std::vector<Request> record;                // guarded by mutex
  std::uint64_t next_ticket = 0;              // guarded by mutex

  ssl::context tls{ssl::context::tls_server};
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  bool stopped = false;

  std::string asset_origin() const { return "https://localhost:" + std::to_string(port); }

  // The real site: a release download redirects once to the storage host,
  // which serves the bytes; either answers 404 for what it does not know.
  Answer route(const std::string& method, const std::string& path, const std::string& host) {
    if (method != "GET" && method != "HEAD") return Answer{.status = 405, .body = "Method Not Allowed"};
    std::lock_guard lock(mutex);
    if (const auto at = path.find(kReleasePath); at != std::string::npos && path.front() == '/') {
      // "/owner/repo" + "/releases/download/" + "tag/name"
      const std::string repository = path.substr(1, at - 1);
      const std::string rest = path.substr(at + kReleasePath.size());
      const std::string key = repository + "/" + rest;
      std::optional<Fault> now;
      if (fault) {
        now = fault;
        if (fault_times > 0 && --fault_times == 0) fault.reset();
      }
      if (now && now->status != 0) return Answer{.status = now->status, .body = "scripted"};
      if (std::count(repository.begin(), repository.end(), '/') != 1 || !assets.contains(key)) {
        return Answer{.status = 404, .body = "Not Found"};
      }
      const std::string ticket = std::to_string(++next_ticket);
      tickets[ticket] = Ticket{key, now ? now->stall_after : std::nullopt, now && now->chunked};
      Answer redirect{.status = 302, .body = ""};
      redirect.location = now && now->location ? *now->location
                                               : asset_origin() + std::string(kAssetPath) + ticket + "?sig=" + ticket;
      return redirect;
    }
    if (path.starts_with(kAssetPath) && lower(host) == lower("localhost:" + std::to_string(port))) {
      const auto found = tickets.find(path.substr(kAssetPath.size()));
      if (found == tickets.end()) return Answer{.status = 404, .body = "Not Found"};
      Answer asset{.status = 200, .body = assets[found->second.asset], .content_type = "application/octet-stream"};
      asset.stall_after = found->second.stall_after;
      asset.chunked = found->second.chunked;
      return asset;
    }
    return Answer{.status = 404, .body = "Not Found"};
  }

  void add(Request request) {
    std::lock_guard lock(mutex);
    record.push_back(std::move(request));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), use_tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      asio::co_spawn(socket.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    auto stream = std::make_shared<TlsStream>(std::move(socket), tls);
    beast::get_lowest_layer(*stream).expires_after(10s);
    if (auto [ec] = co_await stream->async_handshake(ssl::stream_base::server, use_tuple); ec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      beast::get_lowest_layer(*stream).expires_after(60s);
      http::request<http::string_body> incoming;
      if (auto [ec, n] = co_await http::async_read(*stream, buffer, incoming, use_tuple); ec) break;
      Request request;
      request.method = std::string(incoming.method_string());
      request.target = std::string(incoming.target());
      for (const auto& field : incoming) {
        request.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
      }
      const std::string path = request.target.substr(0, request.target.find('?'));
      const Answer answer = route(request.method, path, std::string(incoming[http::field::host]));
      request.status = answer.status;
      add(request);

      http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
      response.set(http::field::content_type, answer.content_type);
      if (answer.location) response.set(http::field::location, *answer.location);
      response.body() = request.method == "HEAD" ? std::string() : answer.body;
      response.keep_alive(incoming.keep_alive());
      if (answer.chunked) {
        response.chunked(true);
      } else {
        response.prepare_payload();
      }
      beast::get_lowest_layer(*stream).expires_never();
      if (answer.stall_after) {
        http::response_serializer<http::string_body> serializer(response);
        if (auto [ec, written] = co_await http::async_write_header(*stream, serializer, use_tuple); ec) break;
        const auto part = std::min(*answer.stall_after, answer.body.size());
        co_await asio::async_write(*stream, asio::buffer(answer.body.data(), part), use_tuple);
        char byte;
        for (;;) {
          auto [ec, n] = co_await stream->async_read_some(asio::buffer(&byte, 1), use_tuple);
          if (ec) co_return;
        }
      }
      auto [write_error, written] = co_await http::async_write(*stream, response, use_tuple);
      if (write_error || !response.keep_alive()) break;
    }
    beast::get_lowest_layer(*stream).expires_after(2s);
    co_await stream->async_shutdown(use_tuple);
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { stop(); }

std::expected<std::unique_ptr<Server>, std::string> Server::start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  auto credentials = backend_double::make_test_credentials({"localhost", options.host});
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
  if (ec) return std::unexpected("cannot listen on " + options.host + ": " + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->work.emplace(impl->io.get_executor());
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  for (int i = 0; i < 2; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::base_url() const { return "https://" + impl_->options.host + ":" + std::to_string(port()); }

const std::string& Server::ca_pem() const { return impl_->credentials.ca_pem; }

std::expected<void, std::string> Server::write_ca(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << impl_->credentials.ca_pem;
  out.close();
  if (!out) return std::unexpected("cannot write " + path);
  return {};
}

void Server::put_asset(std::string repository, std::string tag, std::string name, std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->assets[repository + "/" + tag + "/" + name] = std::move(bytes);
}

void Server::set_fault(Fault fault, std::size_t times) {
  std::lock_guard lock(impl_->mutex);
  impl_->fault = std::move(fault);
  impl_->fault_times = times;
}

void Server::clear_fault() {
  std::lock_guard lock(impl_->mutex);
  impl_->fault.reset();
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record;
}

void Server::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->record.clear();
}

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

}  // namespace zorvel::release_site

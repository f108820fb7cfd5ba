#include "zorvel/testing/webdriver.h"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

namespace zorvel::testing {

namespace {

using nlohmann::json;

struct Reply {
  int status = 0;
  std::string body;
};

// Decodes a chunked body; the driver's HTTP server may answer either way.
std::string unchunk(const std::string& body) {
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    out += body.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return out;
}

// One request on its own connection, closed by the server after the reply.
std::expected<Reply, std::string> http(int port, const std::string& method, const std::string& path,
                                       const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::unexpected(std::string("no socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::unexpected("cannot connect to port " + std::to_string(port));
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return std::unexpected(std::string("the driver closed the connection"));
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buffer[8192];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.size() < 12) return std::unexpected("malformed reply: " + raw);
  Reply reply;
  reply.status = std::atoi(raw.c_str() + 9);
  const std::string head = raw.substr(0, head_end);
  reply.body = raw.substr(head_end + 4);
  if (head.find("chunked") != std::string::npos) reply.body = unchunk(reply.body);
  return reply;
}

// The "value" of a WebDriver reply, or its error as text.
std::expected<json, std::string> value_of(const std::expected<Reply, std::string>& reply) {
  if (!reply) return std::unexpected(reply.error());
  const json parsed = json::parse(reply->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("value")) {
    return std::unexpected("HTTP " + std::to_string(reply->status) + ": " + reply->body);
  }
  if (reply->status != 200) return std::unexpected("HTTP " + std::to_string(reply->status) + ": " + parsed["value"].dump());
  return parsed["value"];
}

}  // namespace

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct WebDriverSession::State {
  Process driver;
  int port = 0;
  std::string id;
};

WebDriverSession::WebDriverSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebDriverSession::WebDriverSession(WebDriverSession&&) noexcept = default;
WebDriverSession& WebDriverSession::operator=(WebDriverSession&&) noexcept = default;

WebDriverSession::~WebDriverSession() {
  if (!state_) return;
  if (!state_->id.empty()) (void)http(state_->port, "DELETE", "/session/" + state_->id, "");
  state_->driver.kill_group(SIGTERM);
  state_->driver.wait(std::chrono::seconds(5));
}

std::expected<WebDriverSession, std::string> WebDriverSession::open(int target_port,
                                                                    const std::map<std::string, std::string>& env,
                                                                    std::chrono::milliseconds timeout) {
  const int port = free_loopback_port();
  Process::Options options;
  options.env = env;
  auto driver = Process::start({"WebKitWebDriver", "--port=" + std::to_string(port),
                                "--target=127.0.0.1:" + std::to_string(target_port)},
                               options);
  if (!driver) return std::unexpected(std::string("WebKitWebDriver did not start"));
  auto state = std::make_unique<State>(State{std::move(*driver), port, ""});

  const json request = {{"capabilities", {{"alwaysMatch", json::object()}}}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last = "no answer";
  while (std::chrono::steady_clock::now() < deadline) {
    auto created = value_of(http(port, "POST", "/session", request.dump()));
    if (created && created->contains("sessionId")) {
      state->id = (*created)["sessionId"].get<std::string>();
      return WebDriverSession(std::move(state));
    }
    last = created ? created->dump() : created.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::unexpected("no WebDriver session: " + last + "\n" + state->driver.stderr_text());
}

std::expected<std::string, std::string> WebDriverSession::execute(const std::string& script, const std::string& args_json) {
  const json args = json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_array()) return std::unexpected(std::string("the arguments are not a JSON array"));
  const json request = {{"script", script}, {"args", args}};
  auto value = value_of(http(state_->port, "POST", "/session/" + state_->id + "/execute/sync", request.dump()));
  if (!value) return std::unexpected(value.error());
  return value->dump();
}

std::expected<std::string, std::string> WebDriverSession::url() {
  auto value = value_of(http(state_->port, "GET", "/session/" + state_->id + "/url", ""));
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected("not an address: " + value->dump());
  return value->get<std::string>();
}

std::string WebDriverSession::driver_output() const { return state_->driver.stderr_text() + state_->driver.stdout_text(); }

}  // namespace zorvel::testing

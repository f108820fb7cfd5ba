#pragma once
// A signalling server that follows a script, for the client's handling of
// what a real server may send: refusals, garbage, silence, leaves.

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "zorvel/rtc/signal.pb.h"

namespace zorvel::rtc::testing {

struct Frame {
  std::string bytes;
  bool text = false;
};

struct Reply {
  int status = 101;  // anything else refuses the upgrade with that status
  std::vector<Frame> frames;
  std::chrono::milliseconds delay{0};  // before the frames go out
  std::string body = "refused by script";  // of a refusal
  bool answer = true;  // false: the request is read and never answered
  bool endless_body = false;  // a refusal whose head promises more body than ever comes
};

class ScriptedServer {
 public:
  // `script` runs for each connection with its index (from 0) and request target.
  explicit ScriptedServer(std::function<Reply(int, const std::string&)> script)
      : script_(std::move(script)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedServer() {
    stopping_ = true;
    boost::system::error_code ec;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ec);
    {
      std::lock_guard guard(lock_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    thread_.join();
    for (auto& t : sessions_) t.join();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  std::vector<std::string> targets() const {
    std::lock_guard guard(lock_);
    return targets_;
  }

  std::vector<zorvel::signal::SignalRequest> received() const {
    std::lock_guard guard(lock_);
    return received_;
  }

  // Drops every open connection, as a network failure would.
  void drop_all() {
    std::lock_guard guard(lock_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void accept_loop() {
    for (int index = 0; !stopping_; ++index) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      std::lock_guard guard(lock_);
      sessions_.emplace_back([this, index, s = std::move(socket)]() mutable { serve(index, std::move(s)); });
    }
  }

  void serve(int index, boost::asio::ip::tcp::socket socket) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    int fd = socket.native_handle();
    {
      std::lock_guard guard(lock_);
      open_.push_back(fd);
    }
    struct Forget {
      ScriptedServer* server;
      int fd;
      ~Forget() {
        std::lock_guard guard(server->lock_);
        std::erase(server->open_, fd);
      }
    } forget{this, fd};
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    std::string target(request.target());
    {
      std::lock_guard guard(lock_);
      targets_.push_back(target);
    }
    Reply reply = script_(index, target);
    if (!reply.answer) {
      // Holds the connection open, silent, until the client or the server ends it.
      char byte;
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
      return;
    }
    if (reply.status != 101) {
      http::response<http::string_body> response(static_cast<http::status>(reply.status), request.version());
      response.body() = std::move(reply.body);
      response.prepare_payload();
      if (reply.endless_body) response.content_length(response.body().size() + 1);
      http::write(socket, response, ec);
      if (reply.endless_body) {
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
      }
      return;
    }
    beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
    ws.accept(request, ec);
    if (ec) return;
    std::this_thread::sleep_for(reply.delay);
    for (const auto& frame : reply.frames) {
      ws.text(frame.text);
      ws.binary(!frame.text);
      ws.write(boost::asio::buffer(frame.bytes), ec);
      if (ec) return;
    }
    for (;;) {
      beast::flat_buffer in;
      ws.read(in, ec);
      if (ec) return;
      zorvel::signal::SignalRequest parsed;
      if (parsed.ParseFromString(beast::buffers_to_string(in.data()))) {
        std::lock_guard guard(lock_);
        received_.push_back(parsed);
      }
    }
  }

  std::function<Reply(int, const std::string&)> script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::thread> sessions_;                      // guarded by lock_
  std::vector<int> open_;                                  // guarded by lock_
  std::vector<std::string> targets_;                       // guarded by lock_
  std::vector<zorvel::signal::SignalRequest> received_;    // guarded by lock_
};

inline std::string join_frame(std::string participant_sid = "PA_self", int ping_interval = 0, int ping_timeout = 0) {
  zorvel::signal::SignalResponse response;
  auto* join = response.mutable_join();
  join->mutable_room()->set_sid("RM_test");
  join->mutable_room()->set_name("room");
  join->mutable_participant()->set_sid(participant_sid);
  join->mutable_participant()->set_identity("self");
  join->set_ping_interval(ping_interval);
  join->set_ping_timeout(ping_timeout);
  return response.SerializeAsString();
}

}  // namespace zorvel::rtc::testing

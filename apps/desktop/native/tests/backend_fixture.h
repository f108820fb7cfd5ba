#pragma once
// The backend double on loopback and a `Native` pointed at it: the shared
// HTTP client trusting the double's test CA, a session the double issued,
// a clock and a keyring stand-in the test controls.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "state/native.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/base/runtime.h"

namespace zorvel::desktop::testing {

using namespace std::chrono_literals;
namespace backend = zorvel::backend_double;
using Answer = std::expected<base::json::Value, base::Error>;

class BackendFixture : public ::testing::Test {
 protected:
  // Calls that are held up on purpose end long before this.
  static constexpr std::chrono::milliseconds kDeadline{20'000};
  // For the tests that wait a deadline out.
  static constexpr std::chrono::milliseconds kShortDeadline{1'500};

  void SetUp() override {
    auto started = backend::Server::start(options_);
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);
    ca_file_ = (std::filesystem::temp_directory_path() /
                ("zorvel-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(double_->port()) + ".pem"))
                   .string();
    ASSERT_TRUE(double_->write_ca(ca_file_));
    auto client = HttpClient::create({.total_timeout = kDeadline, .ca_file = ca_file_});
    ASSERT_TRUE(client);
    client_ = *client;
    now_ = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    issued_ = double_->issue_session(backend::kDefaultUser, 3600s);
    native_ = make_native(double_->base_url(), to_session(issued_));
  }

  void TearDown() override {
    native_.reset();
    client_.reset();
    double_.reset();
    std::filesystem::remove(ca_file_);
  }

  std::shared_ptr<Native> make_native(std::string base, std::optional<Session> session,
                                      std::shared_ptr<HttpClient> client = nullptr) {
    return std::make_shared<Native>(Native::Parts{
        .engine = audio_engine::Engine::create(runtime().executor()),
        .session = std::move(session),
        .http_client = client ? std::move(client) : client_,
        .api_base = std::move(base),
        .realtime_ca_file = ca_file_,
        .radio = radio_,
        .radio_dirs = radio_dirs_,
        .persist_session =
            [this](const Session& s) -> std::expected<void, base::Error> {
              if (on_persist_) on_persist_();
              std::lock_guard lock(mutex_);
              persisted_.push_back(s);
              if (keyring_fails_) return std::unexpected(base::Error{"secure_storage_unavailable", "test keyring"});
              return {};
            },
        .forget_session =
            [this]() -> std::expected<void, base::Error> {
              ++forgotten_;
              if (keyring_fails_) return std::unexpected(base::Error{"secure_storage_unavailable", "test keyring"});
              return {};
            },
        .unix_now = [this] { return now_.load(); },
        .on_emit = event_sink_,
    });
  }

  std::shared_ptr<HttpClient> short_deadline_client() {
    auto client = HttpClient::create({.total_timeout = kShortDeadline, .ca_file = ca_file_});
    EXPECT_TRUE(client);
    return client ? *client : nullptr;
  }

  static Session to_session(const backend::IssuedSession& issued) {
    return Session{.access_token = issued.access_token, .refresh_token = issued.refresh_token,
                   .expires_at = issued.expires_at};
  }

  static base::Runtime& runtime() { return base::Runtime::start(); }

  // Runs a coroutine on the runtime and waits for its value.
  template <typename T>
  static T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime().executor(), std::move(task), boost::asio::use_future).get();
  }

  Answer call(std::string method, std::string path, std::optional<base::json::Value> body = std::nullopt) {
    return run(native_->request(std::move(method), std::move(path), std::move(body)));
  }

  std::optional<Session> stored_session() {
    return run([](std::shared_ptr<Native> native) -> boost::asio::awaitable<std::optional<Session>> {
      auto guard = co_await native->session.lock.lock();
      co_return native->session.value;
    }(native_));
  }

  // Replaces the session as sign-in and sign-out do: under the session
  // lock, with a new generation.
  void sign_in_as(std::optional<Session> replacement, bool new_generation = true) {
    run([](std::shared_ptr<Native> native, std::optional<Session> replacement,
           bool new_generation) -> boost::asio::awaitable<void> {
      auto guard = co_await native->session.lock.lock();
      native->session.value = std::move(replacement);
      if (new_generation) ++native->session_generation;
    }(native_, std::move(replacement), new_generation));
  }

  std::vector<Session> persisted() {
    std::lock_guard lock(mutex_);
    return persisted_;
  }

  std::size_t refreshes() const { return double_->requests("POST", "/api/v1/auth/session/refresh").size(); }

  static std::string code(const Answer& answer) { return answer ? "value " + answer->dump() : answer.error().code; }

  backend::Options options_;  // of the double; a test may set them before SetUp
  std::function<void(std::string_view, std::string_view)> event_sink_;  // given to make_native
  std::shared_ptr<RadioRuntime> radio_;  // given to make_native; a test may set it before SetUp
  ::zorvel::radio::AppDirs radio_dirs_;  // the same
  std::unique_ptr<backend::Server> double_;
  std::string ca_file_;
  std::shared_ptr<HttpClient> client_;
  backend::IssuedSession issued_;
  std::shared_ptr<Native> native_;
  std::atomic<std::int64_t> now_{0};
  std::mutex mutex_;
  std::vector<Session> persisted_;  // guarded by mutex_
  std::atomic<bool> keyring_fails_{false};
  std::function<void()> on_persist_;  // runs inside each keyring write; set before the call
  std::atomic<int> forgotten_{0};
};

}  // namespace zorvel::desktop::testing

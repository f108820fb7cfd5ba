#include "presence/presence_task.h"

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

namespace zorvel::desktop::presence {
namespace {

using namespace asio::experimental::awaitable_operators;
using Milliseconds = std::chrono::milliseconds;
using Receiver = base::Watch<Settings>::Receiver;

// Sends the completion however the task's frame goes away.
struct DoneOnExit {
  std::shared_ptr<TaskLink> link;
  ~DoneOnExit() {
    {
      std::lock_guard guard(link->done_lock);
      link->done = true;
    }
    link->done_signal.notify_all();
  }
};

asio::awaitable<void> stop_requested(TaskLink& link) {
  while (!link.stop_requested.load()) co_await link.stop_wakeup.wait();
}

// Clears the activity within `limit`; the outcome does not matter, the
// connection is closed next all the same.
asio::awaitable<void> clear(Rpc& rpc, Milliseconds limit) {
  const base::json::Value nothing = nullptr;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  (void)co_await (rpc.activity(nothing) || timer.async_wait(asio::use_awaitable));
}

// The retry delay raced against a change, neither side preferred. False when
// the sender is gone.
asio::awaitable<bool> retry_wait(Receiver& settings, Milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  auto outcome = co_await (settings.changed() || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 0) co_return std::get<0>(outcome);
  co_return true;
}

// The socket search, the handshake and the first activity, as one operation.
asio::awaitable<IoResult<Rpc>> attempt(const Connector& connect, Settings settings, std::int64_t start) {
  auto rpc = co_await connect();
  if (!rpc) co_return rpc;
  if (auto ready = co_await rpc->handshake(client_id()); !ready) co_return std::unexpected(std::move(ready.error()));
  const base::json::Value wanted = activity(settings, start);
  if (auto set = co_await rpc->activity(wanted); !set) co_return std::unexpected(std::move(set.error()));
  co_return rpc;
}

}  // namespace

asio::awaitable<void> run(Receiver settings, std::shared_ptr<TaskLink> link, std::int64_t start, TaskOptions options) {
  DoneOnExit done{link};
  const auto executor = co_await asio::this_coro::executor;
  std::optional<Rpc> connection;
  std::optional<Settings> applied;  // what the chat client last accepted on this connection

  for (;;) {
    const Settings wanted = settings.read_and_mark_seen();

    if (!wanted.enabled || wanted.stopping) {
      if (connection) {
        co_await clear(*connection, options.clear_limit);
        connection.reset();
      }
      applied.reset();
      if (wanted.stopping) break;
      if (!co_await settings.changed()) break;
      continue;
    }

    if (!connection) {
      asio::steady_timer limit(executor, options.attempt_limit);
      auto outcome =
          co_await (settings.changed() || attempt(options.connect, wanted, start) || limit.async_wait(asio::use_awaitable));
      // A change wins over an attempt that ended at the same time.
      if (outcome.index() == 0 || settings.has_changed()) {
        if (outcome.index() == 0 && !std::get<0>(outcome)) break;
        continue;
      }
      if (outcome.index() == 1 && std::get<1>(outcome)) {
        connection.emplace(std::move(*std::get<1>(outcome)));
        applied = wanted;
        continue;
      }
      if (!co_await retry_wait(settings, options.retry_delay)) break;
      continue;
    }

    if (applied != wanted) {
      // Not raced against other changes (they wait for the next round), but
      // a stop cuts it short: the clear goes out on this connection at once.
      const base::json::Value texts = activity(wanted, start);
      asio::steady_timer limit(executor, options.attempt_limit);
      auto outcome =
          co_await (stop_requested(*link) || connection->activity(texts) || limit.async_wait(asio::use_awaitable));
      if (outcome.index() == 0) {
        co_await clear(*connection, options.clear_limit);
        break;
      }
      if (outcome.index() == 1 && std::get<1>(outcome)) {
        applied = wanted;
      } else {
        connection.reset();  // reconnect at once
      }
      continue;
    }

    if (settings.has_changed()) continue;
    auto outcome = co_await (settings.changed() || connection->read_frame());
    if (outcome.index() == 0) {
      if (std::get<0>(outcome)) continue;
      co_await clear(*connection, options.clear_limit);
      break;
    }
    bool trouble = true;
    if (auto& frame = std::get<1>(outcome)) {
      switch (frame->opcode) {
        case kMessage: {
          const auto message = base::json::parse(frame->payload);
          trouble = !message || has_text(*message, "evt", "ERROR");
          break;
        }
        case kPong:
          trouble = false;
          break;
        case kPing: {
          asio::steady_timer limit(executor, options.attempt_limit);
          auto answered = co_await (stop_requested(*link) || connection->send(kPong, frame->payload) ||
                                    limit.async_wait(asio::use_awaitable));
          if (answered.index() == 0) {
            co_await clear(*connection, options.clear_limit);
            co_return;
          }
          trouble = !(answered.index() == 1 && std::get<1>(answered));
          break;
        }
        default:
          break;
      }
    }
    if (!trouble) continue;
    connection.reset();
    if (!co_await retry_wait(settings, options.retry_delay)) break;
  }
  connection.reset();
}

}  // namespace zorvel::desktop::presence

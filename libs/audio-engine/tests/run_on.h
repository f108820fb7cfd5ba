#pragma once
// Runs a coroutine of the engine on a test's runtime and waits for its result.

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "zorvel/base/runtime.h"

namespace zorvel::audio_engine::testing {

// Runs `operation` on the runtime and waits for it.
template <typename T>
T run_on(base::Runtime& runtime, boost::asio::awaitable<T> operation) {
  auto wrapped = [](boost::asio::awaitable<T> op) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(op);
  };
  return std::move(*boost::asio::co_spawn(runtime.executor(), wrapped(std::move(operation)), boost::asio::use_future)
                        .get());
}
inline void run_on(base::Runtime& runtime, boost::asio::awaitable<void> operation) {
  boost::asio::co_spawn(runtime.executor(), std::move(operation), boost::asio::use_future).get();
}

}  // namespace zorvel::audio_engine::testing

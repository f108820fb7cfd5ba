#pragma once
// Runs an awaitable to completion on a private io_context of the calling thread.

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace zorvel::testing {

template <class T>
T run(boost::asio::awaitable<T> operation) {
  boost::asio::io_context context;
  std::optional<T> result;
  std::exception_ptr failure;
  // Wrapped: co_spawn wants a default-constructible result.
  auto wrapped = [](boost::asio::awaitable<T> op) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(op);
  };
  boost::asio::co_spawn(context, wrapped(std::move(operation)), [&](std::exception_ptr error, std::optional<T> value) {
    failure = error;
    result = std::move(value);
  });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace zorvel::testing

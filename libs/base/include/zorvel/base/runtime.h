#pragma once
// The async runtime: one Boost.Asio io_context run by a few runtime threads,
// and a separate thread pool for blocking work. One per process, started once
// (`Runtime::start`) and reached from anywhere (`Runtime::get`).
//
// Tasks are C++20 coroutines (`asio::awaitable`). No exception leaves a task:
// a spawned task that throws is ended and reported on standard error as one
// line; errors that callers must see travel as values (std::expected).
//
// Work for the GTK main thread goes through the shell (`webshell::run_on_main`),
// not through this runtime.

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvel::base {

namespace asio = boost::asio;

class Runtime {
public:
  struct Options {
    std::size_t threads = 0;           // runtime threads; 0: half the cores, kept within 2..4
    std::size_t blocking_threads = 8;  // threads of the blocking pool
  };

  // A runtime of its own (tests); the process-wide one comes from `start`.
  explicit Runtime(Options options);
  Runtime() : Runtime(Options{}) {}
  // Stops both thread sets and joins them; tasks not finished are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the process-wide runtime on the first call; later calls return it
  // and ignore `options`. Thread-safe. It is never destroyed: the process ends
  // without tearing it down.
  static Runtime& start(Options options);
  static Runtime& start() { return start(Options{}); }
  // The process-wide runtime; `start` must have run (asserted).
  static Runtime& get();
  static bool started();

  asio::io_context& io_context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }
  std::size_t thread_count() const { return threads_.size(); }
  // Whether the calling thread is one of this runtime's threads.
  bool in_runtime_thread() const;

  // Runs `task` detached on the runtime. `name` appears in the failure line:
  // "[runtime] task <name> failed: <what>".
  void spawn(asio::awaitable<void> task, std::string_view name = "task");

  // Runs `fn` on the blocking pool and resumes the awaiting task on its own
  // executor with fn's result. Must be awaited from a task. An exception
  // thrown by `fn` is rethrown in the awaiting task (the same task, never
  // another thread's).
  //
  // g++ 12 destroys a lambda temporary that appears inside a co_await
  // expression twice. Name a lambda that captures by value first:
  //   auto read = [path] { return read_file(path); };
  //   auto text = co_await runtime.spawn_blocking(std::move(read));
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F fn);

  // Stops the threads and joins them (also done by the destructor).
  void stop();

private:
  void run_thread();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopped_{false};
};

namespace runtime_detail {

template <typename R>
struct Slot {
  std::optional<R> value;
};
template <>
struct Slot<void> {};

// Posts `fn` to `pool` and completes on the awaiting task's executor. A plain
// function, not a coroutine: g++ 12 destroys lambda temporaries inside a
// co_await expression twice, so the awaiting coroutine passes only names.
template <typename R, typename F>
asio::awaitable<void> run_on_pool(asio::thread_pool& pool, const asio::any_io_executor& fallback,
                                  const std::shared_ptr<Slot<R>>& slot, F& fn) {
  auto initiation = [&pool, fallback, slot, fn = std::move(fn)](auto handler) mutable {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler, fallback));
    asio::post(pool, [slot, fn = std::move(fn), handler = std::move(handler),
                      work = std::move(work)]() mutable {
      std::exception_ptr failure;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
        } else {
          slot->value.emplace(fn());
        }
      } catch (...) {
        failure = std::current_exception();
      }
      auto executor = work.get_executor();
      asio::dispatch(executor, [handler = std::move(handler), failure]() mutable {
        std::move(handler)(failure);
      });
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
      std::move(initiation), asio::use_awaitable);
}

}  // namespace runtime_detail

template <typename F>
asio::awaitable<std::invoke_result_t<F&>> Runtime::spawn_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  auto slot = std::make_shared<runtime_detail::Slot<R>>();
  auto fallback = executor();
  co_await runtime_detail::run_on_pool<R>(blocking_, fallback, slot, fn);
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*slot->value);
  }
}

}  // namespace zorvel::base

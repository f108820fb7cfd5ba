#include "zorvel/base/runtime.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <mutex>

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>

namespace zorvel::base {

namespace {

std::size_t default_thread_count() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores / 2, 2, 4);
}

std::mutex global_mutex;
Runtime* global_runtime = nullptr;  // guarded by global_mutex; never freed

}  // namespace

Runtime::Runtime(Options options)
    : work_(asio::make_work_guard(io_)), blocking_(std::max<std::size_t>(1, options.blocking_threads)) {
  const std::size_t count = options.threads == 0 ? default_thread_count() : options.threads;
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads_.emplace_back([this] { run_thread(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::run_thread() {
  // Named so that per-thread CPU figures tell it from the main thread.
  pthread_setname_np(pthread_self(), "runtime");
  // Handlers never throw out of run(): spawned tasks catch their own
  // exceptions; anything else is a bug worth one line before going on.
  while (true) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[runtime] handler failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[runtime] handler failed\n");
    }
  }
}

void Runtime::stop() {
  if (stopped_.exchange(true)) return;
  work_.reset();
  io_.stop();
  blocking_.stop();
  for (auto& thread : threads_) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // a task stopping its own runtime cannot join itself
    } else if (thread.joinable()) {
      thread.join();
    }
  }
  blocking_.join();
}

Runtime& Runtime::start(Options options) {
  std::lock_guard lock(global_mutex);
  if (global_runtime == nullptr) {
    global_runtime = new Runtime(options);
  }
  return *global_runtime;
}

Runtime& Runtime::get() {
  std::lock_guard lock(global_mutex);
  assert(global_runtime != nullptr && "Runtime::start() has not run");
  return *global_runtime;
}

bool Runtime::started() {
  std::lock_guard lock(global_mutex);
  return global_runtime != nullptr;
}

bool Runtime::in_runtime_thread() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [self](const std::thread& thread) { return thread.get_id() == self; });
}

void Runtime::spawn(asio::awaitable<void> task, std::string_view name) {
  asio::co_spawn(io_, std::move(task), [name = std::string(name)](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[runtime] task %s failed: %s\n", name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "[runtime] task %s failed: unknown exception\n", name.c_str());
    }
  });
}

}  // namespace zorvel::base

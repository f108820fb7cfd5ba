#include "zorvel/base/task.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "zorvel/base/wakeup.h"

namespace zorvel::base {

namespace task_detail {

struct State {
  State(asio::any_io_executor executor, std::string name) : strand(asio::make_strand(executor)), name(std::move(name)) {}

  // The coroutine runs on this strand, and the cancellation signal is only
  // touched there: Asio's signals and slots are not thread-safe.
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // strand only
  std::string name;
  std::atomic<bool> aborted{false};
  std::atomic<bool> finished{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<Wakeup>> joiners;  // guarded by mutex
};

}  // namespace task_detail

namespace {

using task_detail::State;

bool is_abort(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const asio::multiple_exceptions& e) {
    // A race of waits (awaitable operators) throws its first failure wrapped.
    return e.first_exception() && is_abort(e.first_exception());
  } catch (const boost::system::system_error& e) {
    // Channels report their own code for a cancelled wait.
    return e.code() == asio::error::operation_aborted ||
           e.code() == asio::experimental::error::channel_cancelled;
  } catch (...) {
    return false;
  }
}

void report(const State& state, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[runtime] task %s failed: %s\n", state.name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "[runtime] task %s failed: unknown exception\n", state.name.c_str());
  }
}

// An abort that comes before the body's first wait would find no operation
// to cancel; the flag stops such a task before it starts.
asio::awaitable<void> run(std::shared_ptr<State> state, asio::awaitable<void> body) {
  if (state->aborted.load()) co_return;
  co_await std::move(body);
}

void finish(const std::shared_ptr<State>& state, std::exception_ptr failure) {
  if (failure && !(state->aborted.load() && is_abort(failure))) report(*state, failure);
  std::vector<std::shared_ptr<Wakeup>> joiners;
  {
    std::lock_guard lock(state->mutex);
    state->finished.store(true);
    joiners.swap(state->joiners);
  }
  for (auto& joiner : joiners) joiner->notify();
}

}  // namespace

Task spawn_task(asio::any_io_executor executor, asio::awaitable<void> body, std::string_view name) {
  auto state = std::make_shared<State>(std::move(executor), std::string(name));
  asio::co_spawn(state->strand, run(state, std::move(body)),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr failure) {
                   finish(state, failure);
                 }));
  return Task(std::move(state));
}

void Task::abort() const {
  if (!state_ || state_->finished.load()) return;
  state_->aborted.store(true);
  asio::post(state_->strand, [state = state_] {
    if (!state->finished.load()) state->signal.emit(asio::cancellation_type::terminal);
  });
}

bool Task::is_finished() const { return !state_ || state_->finished.load(); }

asio::awaitable<void> Task::join() const {
  if (!state_) co_return;
  auto wakeup = std::make_shared<Wakeup>();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished.load()) co_return;
    state_->joiners.push_back(wakeup);
  }
  co_await wakeup->wait();
}

}  // namespace zorvel::base

#pragma once
// A watched value: one writer side, one reading task. The value sits under a
// reader-writer lock with a version counter; a write that changes it advances
// the version and wakes the reader, which compares versions to tell whether
// something changed since it last looked. Dropping the sender closes the
// watch, which also wakes the reader.

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/wakeup.h"

namespace zorvel::base {

template <class T>
class Watch {
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    mutable std::shared_mutex lock;
    T value;                    // guarded by lock
    std::uint64_t version = 0;  // guarded by lock
    bool closed = false;        // guarded by lock
    Wakeup wakeup;              // the reader's
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { close(); }

    // Any thread. `edit(T&)` runs under the write lock and returns whether it
    // changed the value; only then does the version advance and the reader
    // wake (after the lock is released). Returns what `edit` returned.
    template <class Edit>
    bool modify(Edit&& edit) {
      bool changed = false;
      {
        std::unique_lock guard(state_->lock);
        changed = edit(state_->value);
        if (changed) ++state_->version;
      }
      if (changed) state_->wakeup.notify();
      return changed;
    }

    // A copy of the current value. Any thread.
    T get() const {
      std::shared_lock guard(state_->lock);
      return state_->value;
    }

   private:
    friend class Watch;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void close() {
      if (!state_) return;
      {
        std::unique_lock guard(state_->lock);
        state_->closed = true;
      }
      state_->wakeup.notify();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;

    // The current value, marking its version as seen: a change made after
    // this call makes the next `changed` complete at once.
    T read_and_mark_seen() {
      std::shared_lock guard(state_->lock);
      seen_ = state_->version;
      return state_->value;
    }

    // Whether the value changed since it was last marked seen.
    bool has_changed() const {
      std::shared_lock guard(state_->lock);
      return state_->version != seen_;
    }

    // Completes with true once the version differs from the one last seen
    // (without marking it seen), or with false once the sender is gone and
    // nothing changed. Cancellable.
    boost::asio::awaitable<bool> changed() {
      for (;;) {
        {
          std::shared_lock guard(state_->lock);
          if (state_->version != seen_) co_return true;
          if (state_->closed) co_return false;
        }
        co_await state_->wakeup.wait();
      }
    }

   private:
    friend class Watch;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
    std::uint64_t seen_ = 0;
  };

  static std::pair<Sender, Receiver> channel(T initial) {
    auto state = std::make_shared<State>(std::move(initial));
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace zorvel::base

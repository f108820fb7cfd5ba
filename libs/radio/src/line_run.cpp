#include "line_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zorvel/base/runtime.h"

// g++ 12 pairs Asio's recycling frame allocator with the wrong delete when
// it inlines a coroutine's end; the pair is right (a known false report).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zorvel::radio::detail {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// How long a program that closed its output may take to exit.
constexpr milliseconds kExitGrace{5'000};
constexpr std::size_t kReadSize = 64 * 1024;

base::Error too_large(std::string what) { return base::Error("output_too_large", "printed " + what); }

}  // namespace

asio::awaitable<std::expected<ChildResult, base::Error>> run_lines(const ChildOptions& options, LineLimits limits,
                                                                  LineHandler on_line) {
  const auto deadline = Clock::now() + options.deadline;
  auto spawned = Child::spawn(options);
  if (!spawned) co_return std::unexpected(std::move(spawned.error()));
  // Shared with the pool's final wait.
  auto child = std::make_shared<Child>(std::move(*spawned));

  std::optional<base::Error> refused;
  bool enough = false;
  bool timed_out = false;
  const auto hand_over = [&](std::string_view line) {
    auto handled = on_line(line);
    if (!handled)
      refused = std::move(handled.error());
    else if (*handled == LineStep::enough)
      enough = true;
  };
  try {
    auto executor = co_await asio::this_coro::executor;
    // Copies of the pipes' read ends only tell when there is something to
    // read; the runner reads.
    const int out_copy = ::fcntl(child->stdout_fd(), F_DUPFD_CLOEXEC, 3);
    const int err_copy = child->stderr_fd() >= 0 ? ::fcntl(child->stderr_fd(), F_DUPFD_CLOEXEC, 3) : -1;
    if (out_copy < 0 || (child->stderr_fd() >= 0 && err_copy < 0)) {
      if (out_copy >= 0) ::close(out_copy);
      if (err_copy >= 0) ::close(err_copy);
      throw std::runtime_error("no descriptor left to wait on");
    }
    asio::posix::stream_descriptor out(executor, out_copy);
    std::optional<asio::posix::stream_descriptor> err;
    if (err_copy >= 0) err.emplace(executor, err_copy);
    asio::steady_timer timer(executor, deadline);
    asio::steady_timer pace(executor);
    std::optional<Clock::time_point> last_handed;

    std::string pending;
    std::size_t total = 0;
    while (!refused && !enough) {
      Child::Chunk chunk = child->read_some(milliseconds{0}, kReadSize);
      if (chunk.ended) {
        if (!pending.empty()) {
          if (pending.back() == '\r') pending.pop_back();
          hand_over(pending);
        }
        break;
      }
      if (!chunk.out.empty()) {
        total += chunk.out.size();
        if (total > limits.total) {
          refused = too_large("more than " + std::to_string(limits.total) + " bytes of output");
          break;
        }
        pending += chunk.out;
        std::size_t start = 0;
        for (std::size_t end; !refused && !enough && (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
          std::string_view line(pending.data() + start, end - start);
          if (line.size() > limits.line) {
            refused = too_large("a line of more than " + std::to_string(limits.line) + " bytes");
            break;
          }
          if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          if (limits.spacing.count() > 0 && last_handed) {
            const auto at = std::min(*last_handed + limits.spacing, deadline);
            if (Clock::now() < at) {
              pace.expires_at(at);
              co_await pace.async_wait(use_tuple);
            }
            if (Clock::now() >= deadline) {
              timed_out = true;
              break;
            }
          }
          hand_over(line);
          last_handed = Clock::now();
        }
        if (timed_out) break;
        pending.erase(0, start);
        if (!refused && pending.size() > limits.line) {
          refused = too_large("a line of more than " + std::to_string(limits.line) + " bytes");
        }
        continue;
      }
      if (err && child->stderr_fd() < 0) err.reset();  // standard error closed: nothing more to wait for
      if (Clock::now() >= deadline) {
        timed_out = true;
        break;
      }
      using namespace asio::experimental::awaitable_operators;
      if (err) {
        co_await (out.async_wait(asio::posix::descriptor_base::wait_read, use_tuple) ||
                  err->async_wait(asio::posix::descriptor_base::wait_read, use_tuple) ||
                  timer.async_wait(use_tuple));
      } else {
        co_await (out.async_wait(asio::posix::descriptor_base::wait_read, use_tuple) || timer.async_wait(use_tuple));
      }
    }
  } catch (const std::exception& e) {
    refused = base::Error("child_wait_failed", options.program.filename().string() + ": " + e.what());
  }

  if (refused || enough || timed_out) child->kill_group();
  const auto now = Clock::now();
  const milliseconds left = now < deadline ? std::chrono::duration_cast<milliseconds>(deadline - now) : milliseconds{0};
  auto wait = [child, left] { return child->wait(left + kExitGrace); };
  ChildResult result;
  try {
    result = co_await base::Runtime::get().spawn_blocking(std::move(wait));
  } catch (const std::exception& e) {
    if (!refused) refused = base::Error("child_wait_failed", options.program.filename().string() + ": " + e.what());
  }
  if (refused) co_return std::unexpected(std::move(*refused));
  result.timed_out = result.timed_out || timed_out;
  co_return result;
}

}  // namespace zorvel::radio::detail

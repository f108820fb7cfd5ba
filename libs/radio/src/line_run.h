#pragma once
// An outside program run from a task: its standard output handed over line
// by line as it arrives, without holding a thread while the program is
// quiet. The program runs through the one runner (child_process.h), so its
// group dies at the deadline or when a line is refused.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"
#include "zorvel/radio/child_process.h"

namespace zorvel::radio::detail {

struct LineLimits {
  std::size_t line = 0;   // a longer line stops the run
  std::size_t total = 0;  // more standard output than this stops the run
  // At least this long between two lines handed over: the program's output
  // is read no faster (it waits on a full pipe meanwhile).
  std::chrono::milliseconds spacing{0};
};

// `enough`: the handler has what it needs; the run stops there.
enum class LineStep { more, enough };
using LineHandler = std::function<std::expected<LineStep, base::Error>(std::string_view line)>;

// Runs `options.program` until it ends or `options.deadline` passes, calling
// `on_line` for each line of standard output (without its line feed and a
// carriage return before it; the last line also without one). The result
// holds the exit, `timed_out`, and standard error's tail. Errors:
// "child_start_failed"; "output_too_large" (the message says which limit);
// or the handler's own error. On any error, and once the handler answers
// `enough`, the program's group is killed and reaped before the answer. A task of the runtime; the final wait runs
// on the blocking pool.
boost::asio::awaitable<std::expected<ChildResult, base::Error>> run_lines(const ChildOptions& options,
                                                                         LineLimits limits, LineHandler on_line);

}  // namespace zorvel::radio::detail

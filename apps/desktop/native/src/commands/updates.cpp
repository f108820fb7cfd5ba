#include "commands/updates.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <system_error>
#include <thread>

#include "state/native.h"
#include "state/update_settings.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/runtime.h"
#include "zorvel/webshell/app.h"
#include "zorvel/webshell/main_thread.h"

namespace zorvel::desktop::updates {
namespace {

namespace asio = boost::asio;
namespace json = base::json;

using Check = std::expected<std::optional<webshell::Release>, base::Error>;

constexpr std::chrono::milliseconds kCheckGrace{500};

CommandResult fail(std::string code, std::string message) {
  return std::unexpected(base::Error{std::move(code), std::move(message)});
}

// One installation at a time in the process: two would download twice and
// race to rename over the same file.
std::atomic<bool> installing{false};

struct InstallingFlag {
  bool held = false;
  InstallingFlag() { held = !installing.exchange(true); }
  ~InstallingFlag() {
    if (held) installing.store(false);
  }
};

json::Value progress(std::uint64_t downloaded, const char* phase, std::optional<std::uint64_t> total) {
  return json::Value{{"downloaded", downloaded}, {"phase", phase},
                     {"total", total ? json::Value(*total) : json::Value(nullptr)}};
}

// The check runs on a thread of its own and its limit counts from here: the
// page's start-up splash waits for this answer, and neither a blocking pool
// busy with other work nor a name look-up the HTTP library cannot cut short
// may hold it past the limit. A check that outlives it finishes alone.
asio::awaitable<Check> run_check(const webshell::UpdateClient& updater, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code, Check)>;
  const auto executor = co_await asio::this_coro::executor;
  auto answer = std::make_shared<Answer>(executor, 1);
  bool started = true;
  try {
    std::thread([updater, limit, answer] { (void)answer->try_send(boost::system::error_code{}, updater.check(limit)); })
        .detach();
  } catch (const std::system_error&) {
    started = false;
  }
  if (!started) {
    auto check = [updater, limit] { return updater.check(limit); };
    co_return co_await base::Runtime::get().spawn_blocking(std::move(check));
  }
  // A little beyond the check's own limit, so that its own answer wins when
  // it keeps to it.
  asio::steady_timer timer(executor, limit + kCheckGrace);
  auto first = co_await (answer->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::unexpected(base::Error{"update_check_failed", "the check took too long"});
}

}  // namespace

asio::awaitable<CommandResult> check_update(std::shared_ptr<Native> native) {
  UpdateOptions options;
  co_return co_await check_update_with(std::move(native), std::move(options));
}

asio::awaitable<CommandResult> install_update(std::shared_ptr<Native> native) {
  UpdateOptions options;
  co_return co_await install_update_with(std::move(native), std::move(options));
}

asio::awaitable<CommandResult> check_update_with(std::shared_ptr<Native> native, UpdateOptions options) {
  if (under_flatpak()) co_return fail("update_via_flatpak", "Flatpak updates this program");
  auto updater = build_updater(*native);
  if (!updater) co_return fail("updater_not_configured", updater.error().message);
  auto checked = co_await run_check(*updater, options.check_limit);
  if (!checked) co_return fail("update_unavailable", checked.error().message);
  if (!*checked) co_return json_result(json::Value{{"available", false}});
  const auto& release = **checked;
  // The page offers no installation that `install_update` would refuse (a
  // system package, a build tree): it points to the package manager instead.
  co_return json_result(json::Value{{"available", true},
                                    {"body", release.notes ? json::Value(*release.notes) : json::Value(nullptr)},
                                    {"installable", updater->installable().has_value()},
                                    {"version", release.version}});
}

asio::awaitable<CommandResult> install_update_with(std::shared_ptr<Native> native, UpdateOptions options) {
  const bool transmitting = native->ptt.with([](const domain::Ptt& ptt) { return ptt.target.has_value(); });
  if (transmitting) co_return fail("update_deferred", "push-to-talk is held");
  if (under_flatpak()) co_return fail("update_via_flatpak", "Flatpak updates this program");
  InstallingFlag flag;
  if (!flag.held) co_return fail("update_in_progress", "another installation is running");
  auto updater = build_updater(*native);
  if (!updater) co_return fail("updater_not_configured", updater.error().message);
  auto checked = co_await run_check(*updater, options.install_check_limit);
  if (!checked) co_return fail("update_unavailable", checked.error().message);
  if (!*checked) co_return null_result();
  // Nothing is downloaded, and no room left, for an installation that
  // could not be replaced anyway.
  if (auto ready = updater->installable(); !ready) co_return fail("update_not_installable", ready.error().message);

  if (native->engine) co_await audio_engine::native::disconnect_all(native->engine);
  native->emit("update-progress", json::to_compact(progress(0, "downloading", std::nullopt)));
  auto install = [native, updater = *updater, release = **checked] {
    return updater.download_and_install(
        release,
        [&native](std::size_t length, std::optional<std::uint64_t> total) {
          native->emit("update-progress", json::to_compact(progress(length, "downloading", total)));
        },
        [&native] { native->emit("update-progress", json::to_compact(progress(0, "installing", std::nullopt))); });
  };
  auto installed = co_await base::Runtime::get().spawn_blocking(std::move(install));
  if (!installed) co_return fail("update_unavailable", installed.error().code + ": " + installed.error().message);

  if (options.restart) {
    options.restart();
  } else if (native->app != nullptr) {
    webshell::run_on_main([app = native->app] { app->restart(); });
  }
  co_return null_result();
}

}  // namespace zorvel::desktop::updates

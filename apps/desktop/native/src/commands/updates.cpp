#include "commands/updates.h"

#include <nlohmann/json.hpp>
#include <atomic>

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

asio::awaitable<Check> run_check(const webshell::UpdateClient& updater, std::chrono::milliseconds limit) {
  auto check = [updater, limit] { return updater.check(limit); };
  co_return co_await base::Runtime::get().spawn_blocking(std::move(check));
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
  co_return json_result(json::Value{{"available", true},
                                    {"body", release.notes ? json::Value(*release.notes) : json::Value(nullptr)},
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

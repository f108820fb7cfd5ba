#include "program/app_shell.h"

#include <memory>

#include "commands/dispatcher.h"
#include "program/auth_return.h"
#include "program/automation.h"
#include "state/native.h"
#include "state/window_geometry.h"
#include "commands/store_migration.h"
#include "tasks/window_events.h"
#include "zorvel/base/runtime.h"

namespace zorvel::desktop {
namespace {

class ShellCommandHost final : public CommandHost {
public:
  explicit ShellCommandHost(webshell::App& app) : app_(app) {}
  std::shared_ptr<Native> native() override { return app_.try_state<Native>(); }
  std::shared_ptr<store_migration::ProfileImport> profile_import() override {
    return app_.try_state<store_migration::ProfileImport>();
  }
  void spawn(boost::asio::awaitable<void> task) override { app_.runtime().spawn(std::move(task), "command"); }
  void run_on_main(std::function<void()> job) override { app_.run_on_main(std::move(job)); }

private:
  webshell::App& app_;
};

}  // namespace

std::expected<void, std::string> setup_hook(webshell::App& app) {
  auto done = setup(app);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

bool on_invoke(webshell::Invocation invocation) {
  if (invocation.app == nullptr) return false;
  auto host = std::make_shared<ShellCommandHost>(*invocation.app);
  webshell::Responder responder = invocation.responder;
  CommandCall call{
      .command = std::move(invocation.command),
      .payload_json = std::move(invocation.payload_json),
      .resolve = [responder](std::string json) { responder.resolve(std::move(json)); },
      .reject = [responder](std::string json) { responder.reject(std::move(json)); },
  };
  return invoke_handler(host, std::move(call));
}

void on_window_event(webshell::Window& window, const webshell::WindowEvent& event) {
  on_window_event_routed(window, event);
}

void on_run_event(webshell::App& app, const webshell::RunEvent& event) {
  if (event.kind != webshell::RunEvent::Kind::Exit) return;
  auto native = app.try_state<Native>();
  if (!native) return;
  // A move or resize still inside its quiet period is saved on the way out
  // (a quit from the tray or a logout's SIGTERM would lose it).
  if (native->window_geometry_generation.load() != 0) (void)native->save_window_geometry();
  // The presence clears the chat client's activity before the process ends.
  native->presence.shutdown();
}

void on_second_start(webshell::App& app, std::vector<std::string> argv, std::string) {
  if (automation::handle_second_start(app, argv)) return;
  auth_return::on_second_start(app, argv);
}

}  // namespace zorvel::desktop

#pragma once
// Assembles the application: plugins, the setup hook, the page-command
// handler and the window-event handler, then builds it from a Context.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zorvel/webshell/app.h"
#include "zorvel/webshell/invocation.h"
#include "zorvel/webshell/plugin.h"
#include "zorvel/webshell/window.h"

namespace zorvel::webshell {

class Builder {
public:
  using SetupHook = std::function<std::expected<void, std::string>(App&)>;
  using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;

  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Plugins start in the order they are added.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Runs once on the GTK thread when the loop is ready and the windows exist.
  Builder& setup(SetupHook hook);
  // Program commands from the page, on the GTK thread, only after the setup
  // hook returned (earlier ones wait).
  Builder& invoke_handler(InvokeHandler handler);
  // Window events, on the GTK thread, only after the setup hook returned
  // (earlier ones wait).
  Builder& on_window_event(WindowEventHandler handler);

  // Lets WebDriver sessions drive the page of the window `window_label`: the
  // web context allows automation, and a session's browsing context is that
  // window's own view. For test runs only; the program decides when.
  Builder& automation(std::string window_label);

  // Once per process, on the thread that will run the loop: it becomes the
  // GTK thread. Starts the async runtime, opens the display, registers the
  // GtkApplication and starts the plugins. Fails with a text (no display, a
  // plugin failed). A second start of a single-instance app hands its
  // arguments over and ends the process with status 0 inside this call.
  // With ZORVEL_WEBSHELL_CONSOLE set, the pages' console goes to stdout.
  std::expected<std::unique_ptr<App>, std::string> build(Context context);

private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace zorvel::webshell

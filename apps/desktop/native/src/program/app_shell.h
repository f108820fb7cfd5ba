#pragma once
// What main registers with the shell: the setup hook, the page-command
// handler, the window-event handler, the run-event callback and the
// second-start handler.

#include <expected>
#include <string>
#include <vector>

#include "zorvel/base/error.h"
#include "zorvel/webshell/app.h"
#include "zorvel/webshell/invocation.h"
#include "zorvel/webshell/window.h"

namespace zorvel::desktop {

// GTK thread, once, after the windows exist. Registers the managed state
// every page command works on.
std::expected<void, base::Error> setup(webshell::App& app);

// `setup` as the shell takes it: a failure is one line of text, the error's
// message or, without one, its code.
std::expected<void, std::string> setup_hook(webshell::App& app);

// GTK thread. Hands a page command to the dispatcher.
bool on_invoke(webshell::Invocation invocation);

// GTK thread.
void on_window_event(webshell::Window& window, const webshell::WindowEvent& event);

// GTK thread.
void on_run_event(webshell::App& app, const webshell::RunEvent& event);

// GTK thread: a second start's command line reached the running instance.
void on_second_start(webshell::App& app, std::vector<std::string> argv, std::string cwd);

}  // namespace zorvel::desktop

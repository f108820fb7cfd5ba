#pragma once
// The running application: windows, events to pages and native listeners,
// managed state, the runtime, and the process's end.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "zorvel/webshell/context.h"
#include "zorvel/webshell/window.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zorvel::base {
class Runtime;
}

namespace zorvel::webshell {

class Plugin;

struct RunEvent {
  enum class Kind {
    Ready,  // the setup hook returned; page commands are served from now on
    Exit,   // the process is about to end with `exit_code`
  };
  Kind kind;
  int exit_code = 0;
};

class App {
public:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Any thread.
  const Context& context() const;
  const std::vector<std::string>& args() const;  // this process's arguments, program first
  base::Runtime& runtime() const;

  // GTK thread only.
  GtkApplication* gtk_application() const;
  // The web context of every window's view: schemes registered on it before
  // `run` serve every page.
  WebKitWebContext* web_context() const;

  // Any thread. nullptr when no live window has the label.
  std::shared_ptr<Window> get_window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Sends `event` with a JSON payload to every page listening to it and to
  // the native listeners. Any thread. Native listeners run synchronously on
  // the emitting thread; pages receive events in the order they were emitted.
  // A payload that is not JSON text is dropped with a line on standard error.
  void emit(std::string_view event, std::string_view payload_json);

  using ListenerId = std::uint64_t;
  // Any thread. A handler may listen or unlisten while it runs: the list
  // is copied before handlers are called.
  ListenerId listen(std::string event, std::function<void(std::string_view payload_json)> handler);
  void unlisten(ListenerId id);

  // Managed state, one value per type. Any thread. `manage` keeps the first
  // value of a type and returns false for later ones.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }

  // The registered plugin of type P, or nullptr.
  template <typename P>
  P* plugin() const {
    for (Plugin* p : plugins()) {
      if (auto* typed = dynamic_cast<P*>(p)) return typed;
    }
    return nullptr;
  }

  // Any thread; see run_on_main.
  void run_on_main(std::function<void()> fn);
  // Runs `fn` on the GTK thread once the setup hook has returned (at once
  // when it has). Any thread.
  void when_ready(std::function<void()> fn);

  // Ends the process from inside the loop with `code`: the run-event callback
  // sees the exit event first. Any thread.
  void exit(int code);
  // Runs the exit event (code 0), then re-executes this program with its
  // original arguments. GTK thread only.
  [[noreturn]] void restart();

  // Runs the GTK loop for the life of the process. When the loop is ready it
  // creates the context's windows, starts the plugins' on_ready, then runs
  // the setup hook once; a failing hook prints "Failed to setup app: " and
  // the text, and ends the process with status 1. The process ends when
  // `exit` is called, the last window closed or SIGTERM or SIGINT arrived
  // (status 0), always through the exit event.
  [[noreturn]] void run(std::function<void(App&, const RunEvent&)> on_run_event);

  // The shell's own state; its type is private to the shell.
  Impl& impl() { return *impl_; }

private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> state_erased(std::type_index type) const;
  std::vector<Plugin*> plugins() const;

  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvel::webshell

#pragma once
// Deep links: the URL schemes the program handles and the links that reach it.
// Settings: {"desktop": {"schemes": ["zorvel"]}}.

#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zorvel/webshell/plugin.h"

namespace zorvel::webshell {

class DeepLink final : public Plugin {
public:
  // The event emitted to pages and native listeners with a JSON array of URLs.
  static constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

  using OpenUrls = std::function<void(App&, const std::vector<std::string>& urls)>;
  // Makes the program the desktop's handler of the schemes.
  using Registrar = std::function<std::expected<void, std::string>(const std::vector<std::string>& schemes)>;

  std::string_view name() const override { return "deep-link"; }
  std::expected<void, std::string> initialise(App& app, std::string_view settings_json) override;

  // Any thread.
  const std::vector<std::string>& schemes() const { return schemes_; }
  // The URLs of the current deep link: those of a configured scheme among this
  // process's own start arguments, replaced by those of each later hand-over.
  // Empty when there is none.
  std::vector<std::string> current() const;

  // Called on the GTK thread with the URLs of every hand-over that carries
  // any. Callbacks added before the setup hook returns also get the URLs of
  // this process's own start, once, right after the hook (the event
  // kNewUrlEvent is not emitted for those: ask `current()`).
  void on_open_urls(OpenUrls callback);
  // Takes a start's arguments: the URLs of a configured scheme become current,
  // go to the on_open_urls callbacks and are emitted as kNewUrlEvent.
  void handle_cli(App& app, const std::vector<std::string>& argv);

  // Desktop registration of the schemes through the installed registrar; an
  // error when none is installed or it fails.
  void set_registrar(Registrar registrar);
  std::expected<void, std::string> register_schemes() const;

  // The arguments that are URLs of one of `schemes` (compared without case).
  static std::vector<std::string> urls_of(const std::vector<std::string>& schemes,
                                          const std::vector<std::string>& argv);

private:
  std::vector<std::string> schemes_;  // set in initialise, read-only after
  mutable std::mutex mutex_;
  std::vector<std::string> current_;   // guarded by mutex_
  std::vector<OpenUrls> callbacks_;    // guarded by mutex_
  Registrar registrar_;                // guarded by mutex_
};

}  // namespace zorvel::webshell

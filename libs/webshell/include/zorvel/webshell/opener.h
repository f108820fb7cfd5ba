#pragma once
// Opens URLs with the desktop's default handler.
// Shell command "plugin:opener|open_url" {url}: only URLs matching the grant's
// opener patterns.

#include <expected>
#include <string>
#include <string_view>

#include "zorvel/webshell/plugin.h"

namespace zorvel::webshell {

class Opener final : public Plugin {
public:
  std::string_view name() const override { return "opener"; }
  std::expected<void, std::string> initialise(App& app, std::string_view settings_json) override;
  bool on_command(App& app, std::string_view command, Invocation& invocation) override;

  // Native callers are not held to the page's grant. GTK thread only.
  static std::expected<void, std::string> open_url(std::string_view url);
};

}  // namespace zorvel::webshell

#pragma once
// The update settings: {"endpoints": ["https://…/{{target}}/{{arch}}/{{current_version}}"],
// "pubkey": "<base64 of a minisign public-key file>"}.

#include <string>
#include <vector>

#include "zorvel/webshell/plugin.h"

namespace zorvel::webshell {

class Updater final : public Plugin {
public:
  std::string_view name() const override { return "updater"; }
  // Fails the build when the settings are present but malformed.
  std::expected<void, std::string> initialise(App& app, std::string_view settings_json) override;

  // Read-only after initialise; any thread.
  const std::vector<std::string>& endpoints() const { return endpoints_; }
  const std::string& pubkey() const { return pubkey_; }

private:
  std::vector<std::string> endpoints_;
  std::string pubkey_;
};

}  // namespace zorvel::webshell

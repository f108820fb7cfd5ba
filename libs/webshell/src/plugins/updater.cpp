#include "zorvel/webshell/updater.h"

#include <nlohmann/json.hpp>

namespace zorvel::webshell {

std::expected<void, std::string> Updater::initialise(App&, std::string_view settings_json) {
  using nlohmann::json;
  const json settings = json::parse(settings_json, nullptr, false);
  if (settings.is_discarded()) return std::unexpected(std::string("the settings are not JSON"));
  if (settings.is_null()) return {};
  if (!settings.is_object()) return std::unexpected(std::string("the settings are not an object"));
  if (const auto endpoints = settings.find("endpoints"); endpoints != settings.end()) {
    if (!endpoints->is_array()) return std::unexpected(std::string("endpoints must be a list of URL texts"));
    for (const json& endpoint : *endpoints) {
      if (!endpoint.is_string()) return std::unexpected(std::string("endpoints must be a list of URL texts"));
      endpoints_.push_back(endpoint.get<std::string>());
    }
  }
  if (const auto pubkey = settings.find("pubkey"); pubkey != settings.end()) {
    if (!pubkey->is_string()) return std::unexpected(std::string("pubkey must be a text"));
    pubkey_ = pubkey->get<std::string>();
  }
  return {};
}

}  // namespace zorvel::webshell

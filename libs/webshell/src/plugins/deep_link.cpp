#include "zorvel/webshell/deep_link.h"

#include <algorithm>

#include <glib.h>

#include <nlohmann/json.hpp>

#include "zorvel/webshell/app.h"

namespace zorvel::webshell {

namespace {

using nlohmann::json;

std::string lower(std::string_view text) {
  gchar* folded = g_ascii_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(folded);
  g_free(folded);
  return out;
}

std::expected<void, std::string> read_schemes(const json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
    return {};
  }
  if (!value.is_array()) return std::unexpected(std::string("schemes must be a list of scheme names"));
  for (const json& scheme : value) {
    if (!scheme.is_string()) return std::unexpected(std::string("schemes must be a list of scheme names"));
    out.push_back(scheme.get<std::string>());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> DeepLink::initialise(App& app, std::string_view settings_json) {
  const json settings = json::parse(settings_json, nullptr, false);
  if (settings.is_discarded()) return std::unexpected(std::string("the settings are not JSON"));
  if (!settings.is_null()) {
    if (!settings.is_object()) return std::unexpected(std::string("the settings are not an object"));
    const json desktop = settings.value("desktop", json());
    // {"desktop": {"schemes": [...]}} or a list of such objects.
    const json entries = desktop.is_array() ? desktop : json::array({desktop});
    for (const json& entry : entries) {
      if (entry.is_null()) continue;
      if (!entry.is_object()) return std::unexpected(std::string("desktop must be an object"));
      if (auto read = read_schemes(entry.value("schemes", json::array()), schemes_); !read) {
        return std::unexpected(read.error());
      }
    }
  }
  std::vector<std::string> own = urls_of(schemes_, app.args());
  {
    std::lock_guard lock(mutex_);
    current_ = own;
  }
  if (!own.empty()) {
    app.when_ready([this, &app, own] {
      std::vector<OpenUrls> callbacks;
      {
        std::lock_guard lock(mutex_);
        callbacks = callbacks_;
      }
      for (const auto& callback : callbacks) callback(app, own);
    });
  }
  return {};
}

std::vector<std::string> DeepLink::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLink::on_open_urls(OpenUrls callback) {
  std::lock_guard lock(mutex_);
  callbacks_.push_back(std::move(callback));
}

void DeepLink::handle_cli(App& app, const std::vector<std::string>& argv) {
  std::vector<std::string> urls = urls_of(schemes_, argv);
  if (urls.empty()) return;
  std::vector<OpenUrls> callbacks;
  {
    std::lock_guard lock(mutex_);
    current_ = urls;
    callbacks = callbacks_;
  }
  app.emit(kNewUrlEvent, json(urls).dump(-1, ' ', false, json::error_handler_t::replace));
  for (const auto& callback : callbacks) callback(app, urls);
}

void DeepLink::set_registrar(Registrar registrar) {
  std::lock_guard lock(mutex_);
  registrar_ = std::move(registrar);
}

std::expected<void, std::string> DeepLink::register_schemes() const {
  Registrar registrar;
  {
    std::lock_guard lock(mutex_);
    registrar = registrar_;
  }
  if (!registrar) return std::unexpected(std::string("no scheme registrar is installed"));
  return registrar(schemes_);
}

std::vector<std::string> DeepLink::urls_of(const std::vector<std::string>& schemes,
                                           const std::vector<std::string>& argv) {
  std::vector<std::string> urls;
  // The first argument is the program itself.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!g_utf8_validate(arg.c_str(), static_cast<gssize>(arg.size()), nullptr)) continue;
    const char* scheme = g_uri_peek_scheme(arg.c_str());  // interned, lower case
    if (scheme == nullptr) continue;
    const std::string found(scheme);
    const bool configured = std::any_of(schemes.begin(), schemes.end(),
                                        [&](const std::string& s) { return lower(s) == found; });
    if (configured && g_uri_is_valid(arg.c_str(), G_URI_FLAGS_NONE, nullptr)) urls.push_back(arg);
  }
  return urls;
}

}  // namespace zorvel::webshell

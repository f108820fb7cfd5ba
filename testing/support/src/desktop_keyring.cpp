// The Secret Service keyring of a private desktop, and its items as other
// clients of the keyring see them.
#include <signal.h>

#include <string>
#include <vector>

#include "zorvel/testing/desktop_session.h"

namespace zorvel::testing {

using namespace std::chrono_literals;

SecretItem session_secret() {
  return {.label = "session", .attributes = {{"service", "com.zorvel.app"}, {"account", "discord-session"}}};
}

std::expected<Process, std::string> DesktopSession::start_keyring(std::chrono::milliseconds timeout) const {
  Process::Options options;
  options.env = env();
  // The password unlocks the login collection the daemon makes.
  auto keyring = Process::start(
      {"sh", "-c", "printf ci-keyring | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
      options);
  if (!keyring) return std::unexpected("gnome-keyring-daemon did not start");
  const bool owned = eventually(
      [&] {
        const auto reply = run_capture({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                        "string:org.freedesktop.secrets"},
                                       5s, env());
        return reply && reply->find("boolean true") != std::string::npos;
      },
      timeout, 100ms);
  if (!owned) {
    const std::string output = keyring->stderr_text();
    keyring->kill_group(SIGTERM);
    keyring->wait(5s);
    return std::unexpected("the keyring never owned org.freedesktop.secrets: " + output);
  }
  return std::move(*keyring);
}

namespace {

std::vector<std::string> with_attributes(std::vector<std::string> argv, const SecretItem& item) {
  for (const auto& [name, value] : item.attributes) {
    argv.push_back(name);
    argv.push_back(value);
  }
  return argv;
}

}  // namespace

std::expected<void, std::string> DesktopSession::store_secret(const std::string& secret, const SecretItem& item,
                                                              std::chrono::milliseconds timeout) const {
  auto environment = env();
  environment["SECRET_TEXT"] = secret;
  // "$@" is the secret-tool command line, after the shell's own $0.
  const auto argv = with_attributes({"sh", "-c", "printf %s \"$SECRET_TEXT\" | \"$@\"", "sh", "secret-tool", "store",
                                     "--label=" + item.label},
                                    item);
  const bool stored = eventually([&] { return run_capture(argv, 10s, environment).has_value(); }, timeout, 200ms);
  if (!stored) return std::unexpected("secret-tool store failed for \"" + item.label + "\"");
  return {};
}

std::string DesktopSession::lookup_secret(const SecretItem& item) const {
  return run_capture(with_attributes({"secret-tool", "lookup"}, item), 10s, env()).value_or("");
}

}  // namespace zorvel::testing

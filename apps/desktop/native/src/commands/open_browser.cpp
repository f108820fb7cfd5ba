#include "commands/open_browser.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "zorvel/webshell/early_start.h"

extern char** environ;

namespace zorvel::desktop {
namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool regular_file(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Nobody reads the opener's status, but a child nobody waits for stays a
// zombie for the life of the process.
void reap(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is left to the process's end.
  }
}

}  // namespace

std::vector<std::string> browser_environment(const std::vector<std::string>& parent,
                                             const std::vector<std::string>& web_process_only) {
  static constexpr std::array<std::string_view, 5> kRemoved = {"LD_LIBRARY_PATH", "LD_PRELOAD", "GTK_PATH",
                                                               "GIO_EXTRA_MODULES", "GI_TYPELIB_PATH"};
  std::vector<std::string> env;
  const std::string* original = nullptr;
  for (const auto& entry : parent) {
    const auto name = name_of(entry);
    if (name == "LD_LIBRARY_PATH_ORIG") original = &entry;
    bool removed = false;
    for (auto r : kRemoved) removed = removed || name == r;
    for (const auto& r : web_process_only) removed = removed || name == r;
    if (!removed) env.push_back(entry);
  }
  if (original != nullptr) env.push_back("LD_LIBRARY_PATH=" + original->substr(original->find('=') + 1));
  return env;
}

std::expected<void, base::Error> open_browser(std::string_view url, const BrowserOpener& opener) {
  std::vector<std::string> parent;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) parent.emplace_back(*e);
  std::vector<std::string> env = browser_environment(parent, webshell::web_process_variables());
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const bool direct = regular_file(opener.preferred);
  std::string program = direct ? opener.preferred : opener.fallback;
  std::string address(url);
  std::array<char*, 3> argv = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp looks the fallback up on the parent's PATH; glibc reports a
  // failed exec as its result.
  const int failed = direct ? ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data())
                            : ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (failed != 0) {
    const std::string why = std::strerror(failed);
    std::fprintf(stderr, "Failed to launch system browser: %s\n", why.c_str());
    return std::unexpected(base::Error{"browser_unavailable", "the URL opener did not start: " + why});
  }
  reap(pid);
  return {};
}

}  // namespace zorvel::desktop

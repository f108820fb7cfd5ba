#include "zorvel/webshell/desktop_entry.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace zorvel::webshell {
namespace {

namespace fs = std::filesystem;

// One argument of Exec: quoted, with the characters the quoting reserves
// escaped, then escaped again as a desktop-entry string; "%" doubled so no
// field code is read into a path.
std::string exec_argument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// A value on one line.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

fs::path data_home(const DesktopEntry& entry) {
  if (!entry.data_home.empty()) return entry.data_home;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / ".local" / "share";
}

std::expected<void, std::string> run_xdg_mime(const std::string& file, const std::string& mime) {
  std::string program = "xdg-mime";
  std::string action = "default";
  std::string name = file;
  std::string type = mime;
  std::array<char*, 5> argv = {program.data(), action.data(), name.data(), type.data(), nullptr};
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (failed != 0) return std::unexpected("xdg-mime could not start: " + std::string(std::strerror(failed)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string("xdg-mime could not be waited for"));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected("xdg-mime default " + mime + " failed with status " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  return {};
}

std::vector<fs::path> data_dirs(const DesktopEntry& entry) {
  std::vector<std::string> dirs = entry.data_dirs;
  if (dirs.empty()) {
    const char* xdg = std::getenv("XDG_DATA_DIRS");
    std::string list = xdg != nullptr && xdg[0] != '\0' ? xdg : "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(':', start), list.size());
      if (end > start && list[start] == '/') dirs.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  return {dirs.begin(), dirs.end()};
}

// The program an Exec line starts: its first word, quoted or not, looked up
// in PATH when it names no folder.
fs::path exec_program(const std::string& exec) {
  std::string word;
  if (!exec.empty() && exec.front() == '"') {
    word = exec.substr(1, exec.find('"', 1) - 1);
  } else {
    word = exec.substr(0, exec.find(' '));
  }
  if (word.empty() || word.find('/') != std::string::npos) return word;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / word;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Whether the first installed entry of that id (the one the desktop reads)
// claims every scheme for the program at `exec`.
bool installed_entry_claims(const DesktopEntry& entry, const std::vector<std::string>& schemes) {
  if (entry.installed_id.empty()) return false;
  for (const auto& dir : data_dirs(entry)) {
    std::ifstream in(dir / "applications" / (entry.installed_id + ".desktop"));
    if (!in) continue;
    std::string line;
    std::string group;
    std::string mime;
    std::string exec;
    while (std::getline(in, line)) {
      if (line.starts_with('[')) group = line;
      if (group != "[Desktop Entry]") continue;
      if (line.starts_with("MimeType=")) mime = ";" + line.substr(9);
      if (line.starts_with("Exec=")) exec = line.substr(5);
    }
    for (const auto& scheme : schemes) {
      if (mime.find(";x-scheme-handler/" + scheme + ";") == std::string::npos) return false;
    }
    std::error_code error;
    const fs::path program = exec_program(exec);
    return !program.empty() && fs::equivalent(program, entry.exec, error);
  }
  return false;
}

}  // namespace

std::string desktop_entry_text(const DesktopEntry& entry, const std::vector<std::string>& schemes) {
  std::string mime;
  for (const auto& scheme : schemes) mime += "x-scheme-handler/" + one_line(scheme) + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + one_line(entry.name) + "\n"
         "Exec=" + exec_argument(one_line(entry.exec)) + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + mime + "\n";
}

DeepLink::Registrar desktop_entry_registrar(DesktopEntry entry) {
  return [entry = std::move(entry)](const std::vector<std::string>& schemes) -> std::expected<void, std::string> {
    if (installed_entry_claims(entry, schemes)) {
      for (const auto& scheme : schemes) {
        if (auto made = run_xdg_mime(entry.installed_id + ".desktop", "x-scheme-handler/" + scheme); !made) return made;
      }
      return {};
    }
    const fs::path dir = data_home(entry) / "applications";
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return std::unexpected("cannot create " + dir.string() + ": " + error.message());
    const std::string file = entry.id + ".desktop";
    const fs::path target = dir / file;
    const fs::path temporary = dir / ("." + file + ".tmp");
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << desktop_entry_text(entry, schemes);
      out.flush();
      if (!out) return std::unexpected("cannot write " + temporary.string());
    }
    fs::rename(temporary, target, error);
    if (error) {
      fs::remove(temporary, error);
      return std::unexpected("cannot write " + target.string());
    }
    for (const auto& scheme : schemes) {
      if (auto made = run_xdg_mime(file, "x-scheme-handler/" + scheme); !made) return made;
    }
    return {};
  };
}

}  // namespace zorvel::webshell

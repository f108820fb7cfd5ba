// The scheme registrar beside an installed menu entry: the real xdg-mime
// writes the default into a private configuration folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zorvel/webshell/desktop_entry.h"

namespace zorvel::webshell {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DesktopEntryTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::system("command -v xdg-mime >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdg-mime";
    dir_ = fs::temp_directory_path() / ("zorvel-desktop-entry-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "system" / "applications");
    program_ = dir_ / "bin" / "zorvel";
    std::ofstream(program_) << "#!/bin/sh\n";
    fs::permissions(program_, fs::perms::owner_all);
    saved_ = {{"XDG_CONFIG_HOME", getenv_or("XDG_CONFIG_HOME")}, {"PATH", getenv_or("PATH")},
              {"XDG_CURRENT_DESKTOP", getenv_or("XDG_CURRENT_DESKTOP")}};
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved_[1].second).c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  static std::string getenv_or(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  }

  fs::path dir_;
  fs::path program_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(DesktopEntryTest, AnInstalledEntryThatClaimsTheSchemeForThisProgramIsMadeTheDefault) {
  struct Case {
    const char* name;
    std::string installed;  // the installed entry's text; empty: none
    bool own_entry_written;
  };
  const std::string program = program_.string();
  const Case cases[] = {
      {"installed, by name in PATH", "[Desktop Entry]\nExec=zorvel %u\nMimeType=x-scheme-handler/zorvel;\n", false},
      {"installed, by quoted path", "[Desktop Entry]\nExec=\"" + program + "\" %u\nMimeType=text/plain;x-scheme-handler/zorvel;\n",
       false},
      {"installed for another program", "[Desktop Entry]\nExec=/usr/bin/true %u\nMimeType=x-scheme-handler/zorvel;\n", true},
      {"installed without the scheme", "[Desktop Entry]\nExec=zorvel %u\nMimeType=x-scheme-handler/zorvelx;\n", true},
      {"the scheme in another group", "[Desktop Entry]\nExec=zorvel %u\n[Desktop Action x]\nMimeType=x-scheme-handler/zorvel;\n",
       true},
      {"nothing installed", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "config");
    fs::remove_all(dir_ / "home");
    const fs::path installed = dir_ / "system" / "applications" / "com.zorvel.app.desktop";
    fs::remove(installed);
    if (!c.installed.empty()) std::ofstream(installed) << c.installed;
    auto registrar = desktop_entry_registrar({.id = "com.zorvel.app.url-handler",
                                              .name = "ZORVEL",
                                              .exec = program,
                                              .data_home = (dir_ / "home").string(),
                                              .installed_id = "com.zorvel.app",
                                              .data_dirs = {(dir_ / "system").string()}});
    ASSERT_TRUE(registrar({"zorvel"}));
    const fs::path own = dir_ / "home" / "applications" / "com.zorvel.app.url-handler.desktop";
    EXPECT_EQ(fs::exists(own), c.own_entry_written);
    const std::string defaults = read_text(dir_ / "config" / "mimeapps.list");
    const std::string expected = c.own_entry_written ? "com.zorvel.app.url-handler.desktop" : "com.zorvel.app.desktop";
    EXPECT_NE(defaults.find("x-scheme-handler/zorvel=" + expected), std::string::npos) << defaults;
  }
}

}  // namespace
}  // namespace zorvel::webshell

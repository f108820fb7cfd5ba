// The URL opener as a child process: which program, what environment, and
// that nothing is left behind when it ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/open_browser.h"

namespace zorvel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(BrowserEnvironment, TheProgramsOwnLibrariesAndModulesStayBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> parent;
    std::vector<std::string> child;
  };
  const std::vector<Case> cases = {
      {"nothing to change", {"HOME=/h", "PATH=/bin"}, {"HOME=/h", "PATH=/bin"}},
      {"removed",
       {"LD_PRELOAD=/x.so", "GTK_PATH=/g", "GIO_EXTRA_MODULES=/m", "GI_TYPELIB_PATH=/t", "LD_LIBRARY_PATH=/own", "A=1"},
       {"A=1"}},
      {"restored", {"LD_LIBRARY_PATH=/own", "LD_LIBRARY_PATH_ORIG=/sys"},
       {"LD_LIBRARY_PATH=/sys", "LD_LIBRARY_PATH_ORIG=/sys"}},
      {"restored empty", {"LD_LIBRARY_PATH=/own", "LD_LIBRARY_PATH_ORIG="}, {"LD_LIBRARY_PATH=", "LD_LIBRARY_PATH_ORIG="}},
      {"names matched whole", {"LD_PRELOAD_X=1", "MY_GTK_PATH=2"}, {"LD_PRELOAD_X=1", "MY_GTK_PATH=2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(browser_environment(c.parent)), sorted(c.child)) << c.name;
  EXPECT_EQ(browser_environment({"JSC_useDFGJIT=0", "A=1", "JSC_useJIT=1"}, {"JSC_useDFGJIT"}),
            (std::vector<std::string>{"A=1", "JSC_useJIT=1"}))
      << "what the shell set for its web processes stays behind";
}

// Zombie children of this process: started, ended, never waited for.
int zombies() {
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (state == "Z" && parent == self) ++count;
  }
  return count;
}

bool no_zombies_left() {
  for (int i = 0; i < 200; ++i) {
    if (zombies() == 0) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

class OpenBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zorvel-opener-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    // Writes its argument and environment, as a browser would see them.
    write_opener(dir_ / "bin" / "xdg-open", "path");
    write_opener(dir_ / "preferred", "preferred");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("LD_LIBRARY_PATH_ORIG");
    fs::remove_all(dir_);
  }
  void write_opener(const fs::path& path, const std::string& name) {
    std::ofstream(path) << "#!/bin/sh\n{ echo " << name << " \"$1\"; env; } > \"" << (dir_ / "seen").string()
                        << ".tmp\"\nmv \"" << (dir_ / "seen").string() << ".tmp\" \"" << (dir_ / "seen").string()
                        << "\"\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string seen() {
    for (int i = 0; i < 200 && !fs::exists(dir_ / "seen"); ++i) std::this_thread::sleep_for(25ms);
    std::ifstream in(dir_ / "seen");
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(dir_ / "seen");
    return text.str();
  }

  fs::path dir_;
  std::string old_path_;
};

TEST_F(OpenBrowser, ThePreferredOpenerFirstThenThePath) {
  ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("LD_PRELOAD", "", 1);
  ::setenv("LD_LIBRARY_PATH_ORIG", "", 1);

  ASSERT_TRUE(open_browser("https://example.com/a?b=1", {.preferred = (dir_ / "preferred").string()}));
  std::string text = seen();
  EXPECT_TRUE(text.starts_with("preferred https://example.com/a?b=1\n")) << text;
  EXPECT_EQ(text.find("\nLD_PRELOAD="), std::string::npos);
  EXPECT_NE(text.find("\nLD_LIBRARY_PATH=\n"), std::string::npos) << "empty, not absent";

  // A directory is not a program.
  ASSERT_TRUE(open_browser("https://example.com/", {.preferred = dir_.string()}));
  text = seen();
  EXPECT_TRUE(text.starts_with("path https://example.com/\n")) << text;
  EXPECT_TRUE(no_zombies_left());
}

TEST_F(OpenBrowser, NoOpenerAnywhereSaysSoOnStandardError) {
  ::setenv("PATH", (dir_ / "empty").string().c_str(), 1);
  ::testing::internal::CaptureStderr();
  const auto opened = open_browser("https://example.com/", {.preferred = (dir_ / "missing").string()});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "browser_unavailable");
  EXPECT_EQ(err, "Failed to launch system browser: No such file or directory\n");
}

}  // namespace
}  // namespace zorvel::desktop

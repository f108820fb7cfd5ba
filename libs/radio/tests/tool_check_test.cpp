#include "zorvel/radio/tool_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "radio_test_support.h"

namespace zorvel::radio {
namespace {

using testing::write_file;
namespace fs = std::filesystem;

class RadioToolCheck : public testing::DataDir {};

// Each step: what happens to the tool, then a call; whether that call
// checked again, and what it answered.
TEST_F(RadioToolCheck, ChecksOncePerToolFile) {
  const fs::path tool = root_ / "bin" / "tool";
  const fs::path other = root_ / "other" / "tool";
  const fs::path link = root_ / "bin" / "link";
  write_file(tool, "one", fs::perms::owner_all);
  write_file(other, "one", fs::perms::owner_all);
  fs::create_symlink(tool, link);

  bool passes = true;
  int checks = 0;
  ToolCheck check([&](const fs::path&) {
    ++checks;
    return passes;
  });

  struct Step {
    const char* name;
    std::function<fs::path()> change;  // the program to ask about
    bool checked;
    bool runs;
  };
  const Step steps[] = {
      {"first call", [&] { return tool; }, true, true},
      {"same file", [&] { return tool; }, false, true},
      {"modified in place, same size",
       [&] {
         fs::last_write_time(tool, fs::last_write_time(tool) - std::chrono::hours(1));
         return tool;
       },
       true, true},
      {"known again", [&] { return tool; }, false, true},
      {"size changed, same time",
       [&] {
         const auto time = fs::last_write_time(tool);
         write_file(tool, "two bytes more", fs::perms::owner_all);
         fs::last_write_time(tool, time);
         return tool;
       },
       true, true},
      {"another path", [&] { return other; }, true, true},
      {"the first path still known", [&] { return tool; }, false, true},
      {"a link is its own entry", [&] { return link; }, true, true},
      {"link retargeted",
       [&] {
         fs::remove(link);
         fs::create_symlink(other, link);
         return link;
       },
       true, true},
      {"replaced by a failing file",
       [&] {
         passes = false;
         write_file(tool, "broken", fs::perms::owner_all);
         return tool;
       },
       true, false},
      {"a failure is checked again", [&] { return tool; }, true, false},
      {"and passes once it runs",
       [&] {
         passes = true;
         return tool;
       },
       true, true},
      {"then known", [&] { return tool; }, false, true},
      {"a bare name every time", [&] { return fs::path("tool"); }, true, true},
      {"a bare name again", [&] { return fs::path("tool"); }, true, true},
      {"a missing file every time", [&] { return root_ / "missing"; }, true, true},
      {"a missing file again", [&] { return root_ / "missing"; }, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const fs::path program = step.change();
    const int before = checks;
    EXPECT_EQ(check.runs(program), step.runs);
    EXPECT_EQ(checks - before, step.checked ? 1 : 0);
  }
}

TEST_F(RadioToolCheck, RunsVersionOfARealProgram) {
  fake_tool("zorvel-version-ok", "[ \"$1\" = -version ] && echo ok");
  fake_tool("zorvel-version-bad", "exit 3");
  const fs::path tools = *dirs_.data / "tools";
  EXPECT_TRUE(runs_version(tools / "zorvel-version-ok"));
  EXPECT_FALSE(runs_version(tools / "zorvel-version-bad"));
  EXPECT_FALSE(runs_version(root_ / "zorvel-no-such-program"));
}

}  // namespace
}  // namespace zorvel::radio

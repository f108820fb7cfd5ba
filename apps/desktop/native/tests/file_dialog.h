// Answers the program's open file dialog as a user types a path into it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {

// The dialog is the only visible window beside `main_window`; `log` says
// what the program wrote when none appears.
inline void answer_file_dialog(zorvel::testing::DesktopSession& desktop, const std::string& main_window,
                               const std::filesystem::path& path, const std::function<std::string()>& log) {
  using namespace std::chrono_literals;
  std::string dialog;
  ASSERT_TRUE(zorvel::testing::eventually(
      [&] {
        for (const char* by : {"--class", "--name"}) {
          std::istringstream ids(desktop.tool({"xdotool", "search", "--onlyvisible", by, "."}));
          for (std::string id; ids >> id;) {
            if (id != main_window) dialog = id;
          }
        }
        return !dialog.empty();
      },
      20s))
      << "no file dialog appeared\n" << log();
  // The dialog takes keys only a moment after it has the focus, and its
  // location field completes what is typed before Return.
  desktop.tool({"xdotool", "windowfocus", "--sync", dialog});
  std::this_thread::sleep_for(300ms);
  desktop.tool({"xdotool", "key", "--clearmodifiers", "ctrl+l"});
  desktop.tool({"xdotool", "type", "--delay", "10", path.string()}, 30s);
  std::this_thread::sleep_for(300ms);
  desktop.tool({"xdotool", "key", "Return"});
}

}  // namespace zorvel::desktop

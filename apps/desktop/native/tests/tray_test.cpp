#include "program/tray.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvel::desktop {
namespace {

TEST(Tray, ItemsAndTheLanguageOfTheQuitItem) {
  struct Case {
    const char* language;
    const char* quit;
  };
  const Case cases[] = {
      {"fr", "Quitter"}, {"en", "Quit"},  {"FR", "Quit"}, {"fr-FR", "Quit"},
      {"fr_CA", "Quit"}, {" fr", "Quit"}, {"", "Quit"},   {"de", "Quit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_items(c.language), (std::vector<TrayItem>{{"show", "ZORVEL"}, {"quit", c.quit}})) << c.language;
  }
}

}  // namespace
}  // namespace zorvel::desktop

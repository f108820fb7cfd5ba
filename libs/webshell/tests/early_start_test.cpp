#include "zorvel/webshell/early_start.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "early_start_internal.h"

namespace zorvel::webshell {
namespace {

std::string gtk_gl() {
  const char* value = std::getenv("GDK_GL");
  return value == nullptr ? "<unset>" : value;
}

// GTK's GL is off while the display opens and the setting is gone before
// any child process could inherit it; a setting of the user's is kept.
TEST(EarlyStartTest, GtkGlSettingLastsOnlyUntilTheDisplayIsOpen) {
  struct Case {
    const char* before;  // nullptr: unset
    std::string while_opening;
    std::string after;
  };
  const Case cases[] = {
      {nullptr, "disable", "<unset>"},
      {"gles", "gles", "gles"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    if (c.before == nullptr) {
      unsetenv("GDK_GL");
    } else {
      setenv("GDK_GL", c.before, 1);
    }
    begin_early_start();
    EXPECT_EQ(gtk_gl(), c.while_opening) << (c.before ? c.before : "unset");
    detail::end_display_environment();
    EXPECT_EQ(gtk_gl(), c.after) << (c.before ? c.before : "unset");
  }
  unsetenv("GDK_GL");
}

}  // namespace
}  // namespace zorvel::webshell

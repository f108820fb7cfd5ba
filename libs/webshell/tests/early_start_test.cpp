#include "zorvel/webshell/early_start.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace zorvel::webshell {
namespace {

// GTK's GL is off for the display opened afterwards, while the environment
// never shows the setting: other threads may already read it, and child
// processes would inherit it.
TEST(EarlyStartTest, GtkGlIsOffWithoutTouchingTheEnvironment) {
  ASSERT_EQ(std::getenv("GDK_GL"), nullptr);
  begin_early_start();
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(window);
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(gtk_widget_get_window(window), &error);
  EXPECT_EQ(context, nullptr) << "GL stayed on";
  if (context != nullptr) g_object_unref(context);
  g_clear_error(&error);
  gtk_widget_destroy(window);
}

TEST(EarlyStartTest, AUserSettingIsKept) {
  setenv("GDK_GL", "gles", 1);
  begin_early_start();
  EXPECT_STREQ(std::getenv("GDK_GL"), "gles");
  unsetenv("GDK_GL");
}

// What the web processes read is set here, before any thread exists, and
// named for the programs opened for the user; the DMA-BUF renderer is left
// to the program, which turns it off only where the driver needs it.
TEST(EarlyStartTest, TheWebProcessesSettingsAreMadeHereAndNamed) {
  if (std::getenv("JSC_useDFGJIT") != nullptr || std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) {
    GTEST_SKIP() << "the environment already chooses";
  }
  begin_early_start();
  EXPECT_STREQ(std::getenv("JSC_useDFGJIT"), "0");
  EXPECT_EQ(web_process_variables(), std::vector<std::string>{"JSC_useDFGJIT"});
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
}

}  // namespace
}  // namespace zorvel::webshell

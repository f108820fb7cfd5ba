#include "launch_environment.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "main_thread_internal.h"

namespace zorvel::webshell::detail {
namespace {

constexpr const char* kDisable = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kDevice = "WEBKIT_WEB_RENDER_DEVICE_FILE";

std::string value_of(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "<unset>" : value;
}

void put(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

TEST(LaunchEnvironmentTest, RenderDeviceIsTheFirstRenderNodeOrNone) {
  EXPECT_EQ(render_device_among({"card1", "renderD129", "by-path", "renderD128", "card0"}), "/dev/dri/renderD128");
  EXPECT_EQ(render_device_among({"card0"}), "/dev/null");
  EXPECT_EQ(render_device_among({}), "/dev/null");
}

// The renderer is off while the web context and the first web process are
// made, and the settings are gone afterwards; what the user set is kept, and
// a renderer the user turned on keeps WebKit's own choice of device.
TEST(LaunchEnvironmentTest, RendererSettingsLastOnlyUntilTheWebProcessIsLaunched) {
  mark_main_thread();
  struct Case {
    const char* disable_before;  // nullptr: unset
    const char* device_before;
    std::string disable_during;
    bool device_set_during;
    std::string disable_after;
    std::string device_after;
  };
  const Case cases[] = {
      {nullptr, nullptr, "1", true, "<unset>", "<unset>"},
      {"1", nullptr, "1", true, "1", "<unset>"},
      {"0", nullptr, "0", false, "0", "<unset>"},
      {nullptr, "/dev/dri/renderD129", "1", true, "<unset>", "/dev/dri/renderD129"},
  };
  for (const Case& c : cases) {
    const std::string label =
        std::string(c.disable_before ? c.disable_before : "unset") + "/" + (c.device_before ? c.device_before : "unset");
    put(kDisable, c.disable_before);
    put(kDevice, c.device_before);
    begin_launch_environment();
    EXPECT_EQ(value_of(kDisable), c.disable_during) << label;
    EXPECT_EQ(value_of(kDevice) != "<unset>", c.device_set_during) << label;
    if (c.device_before != nullptr) {
      EXPECT_EQ(value_of(kDevice), c.device_before) << label;
    }
    end_launch_environment();
    end_launch_environment();  // a second window: nothing more to take back
    EXPECT_EQ(value_of(kDisable), c.disable_after) << label;
    EXPECT_EQ(value_of(kDevice), c.device_after) << label;
  }
  unsetenv(kDisable);
  unsetenv(kDevice);
}

TEST(LaunchEnvironmentTest, OptimisingJitIsOffForTheLaunchUnlessTheUserChose) {
  mark_main_thread();
  constexpr const char* kJit = "JSC_useDFGJIT";
  for (const char* before : {static_cast<const char*>(nullptr), "1"}) {
    put(kJit, before);
    begin_launch_environment();
    EXPECT_EQ(value_of(kJit), before ? before : "0");
    end_launch_environment();
    EXPECT_EQ(value_of(kJit), before ? before : "<unset>");
  }
  unsetenv(kJit);
  unsetenv(kDisable);
  unsetenv(kDevice);
}

}  // namespace
}  // namespace zorvel::webshell::detail

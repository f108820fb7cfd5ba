#include "launch_environment.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zorvel::webshell::detail {
namespace {

constexpr const char* kDisable = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kDevice = "WEBKIT_WEB_RENDER_DEVICE_FILE";
constexpr const char* kJit = "JSC_useDFGJIT";

TEST(LaunchEnvironmentTest, RenderDeviceIsTheFirstRenderNodeOrNone) {
  EXPECT_EQ(render_device_among({"card1", "renderD129", "by-path", "renderD128", "card0"}), "/dev/dri/renderD128");
  EXPECT_EQ(render_device_among({"card0"}), "/dev/null");
  EXPECT_EQ(render_device_among({}), "/dev/null");
}

// What is set for the web processes: the optimising JIT off and, while the
// DMA-BUF renderer is off, the render node named; the renderer itself is
// left as the program and the user have it. A value the user set is kept.
TEST(LaunchEnvironmentTest, SettingsFollowTheRendererAndKeepWhatTheUserSet) {
  using Settings = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::map<std::string, std::string> before;
    Settings set;
  };
  const Case cases[] = {
      {"nothing set: the renderer stays on", {}, {{kJit, "0"}}},
      {"renderer off", {{kDisable, "1"}}, {{kJit, "0"}, {kDevice, "/dev/dri/renderD128"}}},
      {"renderer turned on", {{kDisable, "0"}}, {{kJit, "0"}}},
      {"renderer off, node chosen", {{kDisable, "1"}, {kDevice, "/dev/dri/renderD129"}}, {{kJit, "0"}}},
      {"jit chosen", {{kJit, "1"}}, {}},
  };
  for (const Case& c : cases) {
    const auto get = [&](const char* name) -> const char* {
      const auto found = c.before.find(name);
      return found == c.before.end() ? nullptr : found->second.c_str();
    };
    const auto dri = [] { return std::vector<std::string>{"card0", "renderD128"}; };
    EXPECT_EQ(launch_settings(get, dri), c.set) << c.name;
  }
}

}  // namespace
}  // namespace zorvel::webshell::detail

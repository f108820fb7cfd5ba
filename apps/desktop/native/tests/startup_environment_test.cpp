#include "program/startup_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace zorvel::desktop {
namespace {

class FakeEnvironment final : public Environment {
public:
  std::map<std::string, std::string> vars;
  bool nvidia = false;

  std::optional<std::string> get(const char* name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  void set(const char* name, const std::string& value) override { vars[name] = value; }
  bool path_exists(const char* path) const override { return nvidia && std::string(path) == "/sys/module/nvidia"; }
};

using Vars = std::map<std::string, std::string>;

struct BackendCase {
  const char* name;
  Vars before;
  std::optional<std::string> gdk_backend_after;
};

TEST(StartupEnvironment, GdkBackendRules) {
  const std::vector<BackendCase> cases = {
      {"override wins on wayland", {{"ZORVEL_GDK_BACKEND", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "wayland"}}, "x11"},
      {"empty override counts as set", {{"ZORVEL_GDK_BACKEND", ""}, {"GDK_BACKEND", "x11"}}, ""},
      {"wayland keeps an explicit backend", {{"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "x11"}}, "x11"},
      {"appimage on wayland forces the order", {{"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "x11"}, {"APPIMAGE", "/a"}}, "wayland,x11"},
      {"wayland without a backend", {{"WAYLAND_DISPLAY", ""}}, "wayland,x11"},
      {"no wayland leaves it alone", {{"GDK_BACKEND", "broadway"}, {"APPIMAGE", "/a"}}, "broadway"},
      {"no wayland and nothing set", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    env.vars = c.before;
    fix_gdk_backend(env);
    EXPECT_EQ(env.get("GDK_BACKEND"), c.gdk_backend_after) << c.name;
  }
}

TEST(StartupEnvironment, DmabufRendererRules) {
  struct Case {
    bool nvidia;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  const std::vector<Case> cases = {
      {true, std::nullopt, "1"},
      {true, "0", "0"},
      {true, "", ""},
      {false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    env.nvidia = c.nvidia;
    if (c.before) env.vars["WEBKIT_DISABLE_DMABUF_RENDERER"] = *c.before;
    fix_dmabuf_renderer(env);
    EXPECT_EQ(env.get("WEBKIT_DISABLE_DMABUF_RENDERER"), c.after);
  }
}

TEST(StartupEnvironment, OverlaySmokeSwitchIsMatchedWhole) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{"zorvel", "--overlay-smoke"}, true},
      {{"zorvel", "zorvel://auth/complete", "--overlay-smoke"}, true},
      {{"--overlay-smoke"}, true},  // the program path counts too
      {{"zorvel", "--overlay-smoke=1"}, false},
      {{"zorvel", "--OVERLAY-SMOKE"}, false},
      {{"zorvel", "--overlay-smok"}, false},
      {{"zorvel", "\xff--overlay-smoke"}, false},
      {{"zorvel"}, false},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(has_overlay_smoke_switch(argv), c.expected) << c.args.back();
  }
}

}  // namespace
}  // namespace zorvel::desktop

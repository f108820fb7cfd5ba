#include "launch_environment.h"

#include <glib.h>

#include <algorithm>
#include <string_view>

namespace zorvel::webshell::detail {
namespace {

// With WebKit's DMA-BUF renderer off (the program turns it off where the
// driver needs it), choosing the buffer transport and the render node handed
// to the web process still opens an EGL display in this process, which loads
// the whole GL driver (under software GL with its compiler: about 10 MiB
// private, 50 MiB resident) for nothing. With the node named, EGL stays out
// of this process; the web process draws into shared memory as before.
constexpr const char* kDisableDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kRenderDevice = "WEBKIT_WEB_RENDER_DEVICE_FILE";
constexpr const char* kDriDirectory = "/dev/dri";

// The page is controls that react to events, not long computations: the
// optimising JIT tiers cost the web process about 5 MiB and more CPU at
// start-up than they save; the baseline JIT stays.
constexpr const char* kOptimisingJit = "JSC_useDFGJIT";

// Written once, before any thread exists; read-only afterwards.
std::vector<std::string> ours;

std::vector<std::string> dri_entries() {
  std::vector<std::string> out;
  GDir* dir = g_dir_open(kDriDirectory, 0, nullptr);
  if (dir == nullptr) return out;
  while (const gchar* name = g_dir_read_name(dir)) out.emplace_back(name);
  g_dir_close(dir);
  return out;
}

}  // namespace

std::string render_device_among(std::vector<std::string> entries) {
  std::ranges::sort(entries);
  for (const std::string& name : entries) {
    if (name.starts_with("renderD")) return std::string(kDriDirectory) + "/" + name;
  }
  return "/dev/null";
}

std::vector<std::pair<std::string, std::string>> launch_settings(
    const std::function<const char*(const char*)>& get, const std::function<std::vector<std::string>()>& dri) {
  std::vector<std::pair<std::string, std::string>> out;
  if (get(kOptimisingJit) == nullptr) out.emplace_back(kOptimisingJit, "0");
  // With the renderer on, WebKit picks the GPU from EGL; a node named here
  // could be the wrong one on a machine with two.
  const char* disable = get(kDisableDmabuf);
  if (disable != nullptr && std::string_view(disable) != "0" && get(kRenderDevice) == nullptr) {
    out.emplace_back(kRenderDevice, render_device_among(dri()));
  }
  return out;
}

void begin_launch_environment() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const auto& [name, value] :
       launch_settings([](const char* name) { return g_getenv(name); }, dri_entries)) {
    g_setenv(name.c_str(), value.c_str(), FALSE);
    ours.push_back(name);
  }
}

const std::vector<std::string>& launch_variables() { return ours; }

}  // namespace zorvel::webshell::detail

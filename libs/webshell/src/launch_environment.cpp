#include "launch_environment.h"

#include <glib.h>

#include <algorithm>

#include "main_thread_internal.h"

namespace zorvel::webshell::detail {
namespace {

// Our views draw without GL compositing (hardware acceleration NEVER), so
// WebKit's DMA-BUF renderer never runs. Yet choosing its buffer transport,
// and the render node handed to the web process, opens an EGL display in
// this process, which loads the whole GL driver (under software GL with its
// compiler: about 10 MiB private, 50 MiB resident) for nothing. With the
// renderer off and the node named, EGL stays out of this process; the web
// process draws into shared memory as before.
constexpr const char* kDisableDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kRenderDevice = "WEBKIT_WEB_RENDER_DEVICE_FILE";
constexpr const char* kDriDirectory = "/dev/dri";

// The page is controls that react to events, not long computations: the
// optimising JIT tiers cost the web process about 5 MiB and more CPU at
// start-up than they save; the baseline JIT stays.
constexpr const char* kOptimisingJit = "JSC_useDFGJIT";

// Main thread only: the names set here, to be taken back.
std::vector<const char*> ours;

void set_unless_present(const char* name, const std::string& value) {
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value.c_str(), FALSE);
  ours.push_back(name);
}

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

void begin_launch_environment() {
  ZORVEL_ASSERT_MAIN_THREAD();
  set_unless_present(kOptimisingJit, "0");
  set_unless_present(kDisableDmabuf, "1");
  // With the renderer on, WebKit picks the GPU from EGL; a node named here
  // could be the wrong one on a machine with two.
  if (g_strcmp0(g_getenv(kDisableDmabuf), "0") != 0) set_unless_present(kRenderDevice, render_device_among(dri_entries()));
}

void end_launch_environment() {
  ZORVEL_ASSERT_MAIN_THREAD();
  for (const char* name : ours) g_unsetenv(name);
  ours.clear();
}

}  // namespace zorvel::webshell::detail

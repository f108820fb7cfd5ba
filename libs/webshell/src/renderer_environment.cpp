#include "renderer_environment.h"

#include <glib.h>

#include <algorithm>

#include "main_thread_internal.h"

// Our views draw without GL compositing (hardware acceleration NEVER), so
// WebKit's DMA-BUF renderer never runs. Yet deciding its buffer transport,
// and the render node it hands to the web process, opens an EGL display in
// this process, which loads the whole GL driver (under software GL with its
// compiler: about 9 MiB private and 50 MiB resident) for nothing. Turning the
// renderer off and naming the render node keeps EGL out of this process; the
// web process still draws into shared memory as before.

namespace zorvel::webshell::detail {
namespace {

constexpr const char* kDisableDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kRenderDevice = "WEBKIT_WEB_RENDER_DEVICE_FILE";
constexpr const char* kDriDirectory = "/dev/dri";

// Main thread only: the settings made here, to be taken back.
bool dmabuf_ours = false;
bool device_ours = false;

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

void begin_renderer_environment() {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (g_getenv(kDisableDmabuf) == nullptr) {
    g_setenv(kDisableDmabuf, "1", FALSE);
    dmabuf_ours = true;
  }
  // With the renderer on, WebKit picks the GPU from EGL; a node named here
  // could be the wrong one on a machine with two.
  const char* disabled = g_getenv(kDisableDmabuf);
  if (g_strcmp0(disabled, "0") == 0 || g_getenv(kRenderDevice) != nullptr) return;
  g_setenv(kRenderDevice, render_device_among(dri_entries()).c_str(), FALSE);
  device_ours = true;
}

void end_renderer_environment() {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (dmabuf_ours) g_unsetenv(kDisableDmabuf);
  if (device_ours) g_unsetenv(kRenderDevice);
  dmabuf_ours = false;
  device_ours = false;
}

}  // namespace zorvel::webshell::detail

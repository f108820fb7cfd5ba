#include "zorvel/webshell/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

#include "main_thread_internal.h"

namespace zorvel::webshell {

namespace {

std::atomic<std::thread::id> main_thread_id{};

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

namespace detail {
void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }
}  // namespace detail

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) {
  if (!fn) return;
  if (on_main_thread()) {
    fn();
    return;
  }
  // An idle source rather than g_main_context_invoke: that one runs the
  // function on the calling thread when it can acquire the context, which
  // is the case before the loop starts.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace zorvel::webshell

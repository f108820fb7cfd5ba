// Process entry of the desktop client.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "program/app_context.h"
#include "program/app_shell.h"
#include "program/automation.h"
#include "program/process_resources.h"
#include "program/setup.h"
#include "overlay/smoke.h"
#include "program/session_prefetch.h"
#include "program/session_services.h"
#include "program/startup_environment.h"
#include "state/app_paths.h"
#include "state/version.h"
#include "zorvel/webshell/webshell.h"

namespace {

using zorvel::webshell::Context;

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<Context> context;
  bool failed = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = zorvel::desktop::build_context();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// The context is built on a thread of its own with a large stack; main waits for it.
std::optional<Context> build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("the generated application context failed during creation\n", stderr);
    return std::nullopt;
  }
  return std::move(job.context);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvel::desktop;
  namespace webshell = zorvel::webshell;

  // Answered before anything starts, for installers and scripts.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zorvel %s\n", std::string(running_version()).c_str());
    return 0;
  }

  // Before any thread or socket exists; inherited by the web processes.
  raise_descriptor_limit();
  return_large_blocks();

  // Before anything reads a path, the keyring or the application id.
  auto profile = dev_profile([](const char* name) -> const char* { return std::getenv(name); });
  if (!profile) {
    std::fprintf(stderr, "%s\n", profile.error().message.c_str());
    return 2;
  }
  set_profile(std::move(*profile));

  auto& env = process_environment();
  fix_gdk_backend(env);
  if (has_overlay_smoke_switch(std::span<char* const>(argv, static_cast<size_t>(argc)))) {
    return overlay::smoke(argc, argv);
  }
  fix_dmabuf_renderer(env);
  webshell::begin_early_start();
  start_session_services();
  prefetch_stored_session();

  webshell::Builder builder;
  builder.plugin(std::make_unique<webshell::SingleInstance>(on_second_start))
      .plugin(std::make_unique<webshell::DeepLink>())
      .plugin(std::make_unique<webshell::Opener>())
      .plugin(std::make_unique<webshell::Updater>())
      .setup(setup_hook)
      .invoke_handler(on_invoke)
      .on_window_event(on_window_event);

  if (automation::requested(std::vector<std::string>(argv, argv + argc))) builder.automation("main");

  auto context = build_context_on_thread();
  if (!context) return 101;

  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "Zorvel runtime could not start: %s\n", app.error().c_str());
    return 101;
  }
  (*app)->run(on_run_event);
}

#pragma once
// The GTK main thread: the thread that built the app. Every GTK and WebKit
// call happens there.

#include <functional>

namespace zorvel::webshell {

// Whether the calling thread is the GTK main thread.
bool on_main_thread();

// Runs `fn` on the GTK main thread: at once when called there, otherwise
// queued to the default main context (through an idle source, never on the
// calling thread, even before the loop runs). Any thread.
void run_on_main(std::function<void()> fn);

}  // namespace zorvel::webshell

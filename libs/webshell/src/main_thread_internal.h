#pragma once

#include <cassert>

#include "zorvel/webshell/main_thread.h"

namespace zorvel::webshell::detail {

// The calling thread becomes the GTK main thread (Builder::build).
void mark_main_thread();

}  // namespace zorvel::webshell::detail

// GTK and WebKit calls are made only on the main thread.
#define ZORVEL_ASSERT_MAIN_THREAD() assert(::zorvel::webshell::on_main_thread() && "GTK thread only")

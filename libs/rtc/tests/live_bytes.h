#pragma once
// The bytes allocated through operator new and not yet freed, in the whole
// process (every thread, libwebrtc's included). The runner replaces the
// allocation functions to keep the count.

#include <cstddef>

namespace zorvel::rtc::testing {
std::size_t live_bytes();
}

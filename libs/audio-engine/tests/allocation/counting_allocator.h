#pragma once
// Global allocation functions that count, on the calling thread only, while
// `counting` is set. Linked into the runners that check a path allocates nothing.

#include <cstddef>

namespace zorvel::audio_engine::allocation {
extern thread_local bool counting;
extern thread_local std::size_t allocations;
}  // namespace zorvel::audio_engine::allocation

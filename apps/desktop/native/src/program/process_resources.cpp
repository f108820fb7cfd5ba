#include "program/process_resources.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorvel::desktop {

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::fprintf(stderr, "[zorvel] descriptor limit stays at %llu: %s\n", static_cast<unsigned long long>(before),
                 std::strerror(errno));
  }
}

void return_large_blocks() {
  // A fixed threshold also turns off the allocator's raising of it, which
  // otherwise follows the largest block freed so far (up to 32 MiB).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace zorvel::desktop

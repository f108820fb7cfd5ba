#include "file_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "zorvel/base/unique_fd.h"

namespace zorvel::radio::internal {
namespace {

std::atomic<int> write_fault{0};

struct CopiedHook {
  std::mutex mutex;
  std::function<void()> hook;  // guarded by mutex
};
CopiedHook& copied_hook() {
  static CopiedHook slot;
  return slot;
}

}  // namespace

int write_all(int fd, const char* data, std::size_t size) {
  if (const int fault = write_fault.load(std::memory_order_relaxed); fault != 0) return fault;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

bool disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

void set_write_fault(int error) { write_fault.store(error, std::memory_order_relaxed); }

void set_import_copied_hook(std::function<void()> hook) {
  std::lock_guard lock(copied_hook().mutex);
  copied_hook().hook = std::move(hook);
}

void run_import_copied_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(copied_hook().mutex);
    hook = copied_hook().hook;
  }
  if (hook) hook();
}

void sync_directory(const std::filesystem::path& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace zorvel::radio::internal

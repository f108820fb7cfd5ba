#pragma once
// Small file steps the library's writers share.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::radio::internal {

// Syncs the directory itself, so that a rename inside it survives a power
// loss. A failure is ignored: the file is in place either way.
void sync_directory(const std::filesystem::path& dir);

// Writes all `size` bytes to `fd`: 0, or the errno of the failure.
int write_all(int fd, const char* data, std::size_t size);

// The code of a write that failed because the file system (or the user's
// quota) is full, so that the page can say so.
inline constexpr std::string_view kStorageFull = "radio_storage_limit_reached";
bool disk_full(int error);

// Bytes as lower-case hexadecimal digits, high nibble first.
std::string to_hex(const unsigned char* bytes, std::size_t size);

// A SHA-256 fed piece by piece; `hex` is none once anything failed.
struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;

  void update(const char* data, std::size_t size) {
    ok = ok && EVP_DigestUpdate(ctx.get(), data, size) == 1;
  }
  std::optional<std::string> hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return std::nullopt;
    return to_hex(digest.data(), length);
  }
};

// Test seams. A write fault makes every later `write_all` fail with that
// errno, without writing, until it is set back to 0. The copy hook runs in
// each import between its copy into radio/media and its record, outside the
// library write lock.
void set_write_fault(int error);
void set_import_copied_hook(std::function<void()> hook);
void run_import_copied_hook();

}  // namespace zorvel::radio::internal

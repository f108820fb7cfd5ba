#pragma once
// Small file steps the library's writers share.

#include <cstddef>
#include <filesystem>
#include <string>

namespace zorvel::radio::internal {

// Syncs the directory itself, so that a rename inside it survives a power
// loss. A failure is ignored: the file is in place either way.
void sync_directory(const std::filesystem::path& dir);

// Bytes as lower-case hexadecimal digits, high nibble first.
std::string to_hex(const unsigned char* bytes, std::size_t size);

}  // namespace zorvel::radio::internal

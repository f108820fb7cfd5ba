// Feeds arbitrary bytes as "window.json" to the start-up read of the window
// geometry, then as the legacy copy behind a damaged current file. A geometry
// read back must write to a file that reads as the same geometry; a text that
// is not one whole record must read as none.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "state/window_geometry.h"

namespace {

namespace fs = std::filesystem;
namespace json = zorvel::base::json;
using zorvel::desktop::WindowGeometry;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "window_geometry_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

const fs::path& scratch() {
  static const fs::path dir = [] {
    // Memory-backed when it can be: every save syncs its file and directory.
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    pattern += "/window-geometry-fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("no scratch directory", pattern);
    static const std::string made = pattern;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    });
    fs::create_directories(fs::path(pattern) / "com.zorvel.app");
    return fs::path(pattern) / "com.zorvel.app";
  }();
  return dir;
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<WindowGeometry> decode(std::string_view bytes) {
  const auto value = json::parse(bytes);
  if (!value) return std::nullopt;
  const auto geometry = json::read<WindowGeometry>(*value);
  if (!geometry) return std::nullopt;
  return *geometry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path& dir = scratch();
  const auto candidates = zorvel::desktop::window_geometry_candidates(dir);
  if (candidates.size() != 2) fail("expected the current and the legacy candidate", dir.string());
  fs::create_directories(candidates[1].parent_path());

  write(candidates[0], bytes);
  std::error_code ignored;
  fs::remove(candidates[1], ignored);
  const auto read = zorvel::desktop::read_window_geometry(candidates);
  if (read != decode(bytes)) fail("the file read differs from its text's record", bytes);

  if (read) {
    if (!zorvel::desktop::save_window_geometry_to(dir, *read)) fail("a read geometry does not save", bytes);
    const auto again = zorvel::desktop::read_window_geometry(candidates);
    if (again != read) fail("a saved geometry reads back as another", bytes);
  }

  // Behind a current file that is not a record, the legacy copy is read.
  write(candidates[0], "{");
  write(candidates[1], bytes);
  if (zorvel::desktop::read_window_geometry(candidates) != decode(bytes)) fail("the legacy copy reads otherwise", bytes);
  return 0;
}

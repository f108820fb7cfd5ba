// Import throughput: a new file of 100 MB and of 512 MiB, with a cold and a
// warm page cache, and a duplicate (a known content). Prints MB/s, the
// median of the runs, after the command and the machine's load. With a warm
// cache, each run first times the floor on the same file: OpenSSL's SHA-256
// of it plus a cp beside the library; then, apart, the sync of that copy,
// which the floor lacks and an import makes before it records the file.
// Needs ffmpeg, ffprobe, openssl.
//   zorvel_radio_import_bench [runs]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "zorvel/radio/child_process.h"
#include "zorvel/radio/import.h"
#include "zorvel/testing/process.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvel;

void drop_cache(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// A real MP3 at the start, so the probe accepts it, padded to `size` with
// bytes that differ per file.
fs::path make_source(const fs::path& dir, const std::string& name, std::uint64_t size, int seed) {
  const fs::path path = dir / name;
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=" + std::to_string(300 + seed) +
                              ":duration=2 -c:a libmp3lame '" + path.string() + "' </dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) & 0x7f);
  std::uint64_t have = fs::file_size(path);
  while (have < size) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - have));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
    have += n;
  }
  ::close(fd);
  return path;
}

bool runs_through(std::string program, std::vector<std::string> args) {
  auto result =
      radio::run_child({.program = std::move(program), .args = std::move(args), .deadline = std::chrono::minutes(5)});
  return result && result->succeeded();
}

struct Floor {
  double seconds = 0;       // the hash and the copy
  double sync_seconds = 0;  // the copy's sync, after them
};

// Times hashing the file with OpenSSL and copying it, as two commands.
Floor floor_seconds(const fs::path& source, const fs::path& copy) {
  const auto start = std::chrono::steady_clock::now();
  if (!runs_through("openssl", {"dgst", "-sha256", source.string()}) ||
      !runs_through("cp", {source.string(), copy.string()})) {
    std::fprintf(stderr, "the floor's openssl or cp failed\n");
    std::abort();
  }
  const auto copied = std::chrono::steady_clock::now();
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
  const auto synced = std::chrono::steady_clock::now();
  fs::remove(copy);
  return {std::chrono::duration<double>(copied - start).count(), std::chrono::duration<double>(synced - copied).count()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::printf("command: %s%s\nload before: %s\n", argv[0], argc > 1 ? (std::string(" ") + argv[1]).c_str() : "",
              testing::load_average().c_str());
  std::string pattern = (fs::temp_directory_path() / "zorvel-import-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  struct Size {
    const char* name;
    std::uint64_t bytes;
  };
  for (const Size size : {Size{"100 MB", 100'000'000}, Size{"512 MiB", radio::kImportMaxBytes}}) {
    for (const bool cold : {true, false}) {
      std::vector<double> rates;
      std::vector<double> duplicate_rates;
      std::vector<double> floor_rates, against_floor, sync_seconds, against_synced_floor;
      for (int run = 0; run < runs; ++run) {
        const radio::AppDirs dirs{.data = root / ("data-" + std::to_string(run))};
        const fs::path source = make_source(root, "source.mp3", size.bytes, run);
        if (cold) drop_cache(source);
        Floor floor;
        if (!cold) {
          floor = floor_seconds(source, root / "floor-copy");
          floor_rates.push_back(static_cast<double>(size.bytes) / 1e6 / floor.seconds);
          sync_seconds.push_back(floor.sync_seconds);
        }
        auto start = std::chrono::steady_clock::now();
        auto media = radio::import_file_with_metadata(dirs, source, "LOCAL_FILE", {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!media) {
          std::fprintf(stderr, "import failed: %s\n", media.error().text().c_str());
          return 1;
        }
        rates.push_back(static_cast<double>(size.bytes) / 1e6 / seconds);
        if (!cold) {
          against_floor.push_back(rates.back() / floor_rates.back());
          const double synced_floor_rate = static_cast<double>(size.bytes) / 1e6 / (floor.seconds + floor.sync_seconds);
          against_synced_floor.push_back(rates.back() / synced_floor_rate);
        }
        if (cold) drop_cache(source);
        start = std::chrono::steady_clock::now();
        if (!radio::import_file_with_metadata(dirs, source, "LOCAL_FILE", {})) return 1;
        duplicate_rates.push_back(static_cast<double>(size.bytes) / 1e6 /
                                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        fs::remove_all(*dirs.data);
        fs::remove(source);
      }
      std::printf("%-8s %-4s new %7.1f MB/s   duplicate %7.1f MB/s", size.name, cold ? "cold" : "warm", median(rates),
                  median(duplicate_rates));
      if (!cold) {
        std::printf("   floor (openssl sha256 + cp) %7.1f MB/s, new against it %.2f×", median(floor_rates),
                    median(against_floor));
        std::printf("   the copy's sync alone %.0f ms, new against floor + sync %.2f×", median(sync_seconds) * 1e3,
                    median(against_synced_floor));
      }
      std::printf("   (median of %d)\n", runs);
    }
  }
  fs::remove_all(root);
  std::printf("load after: %s\n", testing::load_average().c_str());
  return 0;
}

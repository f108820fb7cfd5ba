// The managed yt-dlp and YouTube import, timed: ensure_ytdlp with the
// verified copy in place (a 35 MB file hashed on every call), the events per
// second of a 250-entry analysis (the stand-in yt-dlp prints it at once, so
// this is the reader's and the emitter's pace), and the import of a
// download's files per entry (4 MB MP3 files). Prints the median of the runs.
// Needs ffmpeg and ffprobe.
//   zorvel_radio_youtube_bench [runs]
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "youtube_import.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/uuid.h"
#include "zorvel/radio/import.h"
#include "zorvel/radio/youtube_jobs.h"
#include "zorvel/testing/run_awaitable.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string sha256_of(const fs::path& path) { return radio::file_hash(path)->sha256; }

void write_file(const fs::path& path, const std::string& bytes, fs::perms mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(path, mode);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Data {
  fs::path root;
  radio::AppDirs dirs;
  Data() {
    std::string pattern = (fs::temp_directory_path() / "zorvel-youtube-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    dirs.data = root / "data";
    fs::create_directories(*dirs.data / "tools");
    fs::permissions(*dirs.data / "tools", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Data() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

radio::YoutubeContext context_with(const Data& data, const fs::path& ytdlp, base::AsyncMutex& lock) {
  radio::YoutubeContext context;
  context.dirs = data.dirs;
  context.ytdlp.manifest =
      nlohmann::json{{"version", "2026.08.19"}, {"assets", {{"yt-dlp_linux", sha256_of(ytdlp)}}}}.dump();
  context.ytdlp.site = "https://127.0.0.1:9";
  context.ytdlp_lock = &lock;
  return context;
}

double ensure_in_place(int runs) {
  Data data;
  const fs::path program = *data.dirs.data / "tools" / "yt-dlp";
  std::string bytes(35'000'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(program, bytes, fs::perms::owner_all);
  base::AsyncMutex lock;
  const auto context = context_with(data, program, lock);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto found = testing::run(radio::ensure_ytdlp(context.ytdlp, context.dirs, lock));
    times.push_back(seconds_since(start));
    if (!found || *found != program) std::abort();
  }
  return median(times);
}

double analysis_events_per_second(int runs) {
  Data data;
  const fs::path program = *data.dirs.data / "tools" / "yt-dlp";
  write_file(program, read_file(fs::path(ZORVEL_SOURCE_DIR) / "testing/fake-yt-dlp/fake-yt-dlp.sh"),
             fs::perms::owner_all);
  base::AsyncMutex lock;
  auto context = context_with(data, program, lock);
  std::vector<Clock::time_point> at;
  context.emit = [&](std::string_view, std::string_view) { at.push_back(Clock::now()); };
  std::vector<double> rates;
  for (int i = 0; i < runs; ++i) {
    at.clear();
    auto metadata = testing::run(radio::youtube_metadata(context, "https://www.youtube.com/playlist?list=n250", "b"));
    if (!metadata || at.size() != 250) std::abort();
    rates.push_back(249.0 / std::chrono::duration<double>(at.back() - at.front()).count());
  }
  return median(rates);
}

// A real MP3 at the start, so the probe accepts it, padded to 4 MB with
// bytes that differ per file.
void make_download(const fs::path& path, int seed) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=" + std::to_string(200 + seed) +
                              ":duration=3 -c:a libmp3lame '" + path.string() + "' </dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
  std::string padding(4'000'000 - fs::file_size(path), '\0');
  for (std::size_t i = 0; i < padding.size(); ++i) padding[i] = static_cast<char>((i * 31 + seed) & 0x7f);
  std::ofstream(path, std::ios::binary | std::ios::app).write(padding.data(), static_cast<std::streamsize>(padding.size()));
}

double import_per_entry(int runs, int entries) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    Data data;
    auto root = radio::radio_root(data.dirs);
    const fs::path downloads = *root / "downloads";
    const std::string job = base::Uuid::random()->to_string();
    std::vector<std::string> lines;
    for (int i = 0; i < entries; ++i) {
      const fs::path file = downloads / (job + "-e" + std::to_string(i) + ".mp3");
      make_download(file, run * entries + i);
      lines.push_back(nlohmann::json{{"title", "Song " + std::to_string(i)}, {"filepath", file.string()}}.dump());
    }
    radio::YoutubeMetadata playlist;
    playlist.is_playlist = true;
    playlist.title = "List";
    const auto start = Clock::now();
    auto media = radio::detail::import_downloads(data.dirs, downloads, job, lines, playlist, "https://youtu.be/x");
    times.push_back(seconds_since(start) / entries);
    if (!media || media->size() != static_cast<std::size_t>(entries)) std::abort();
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  base::Runtime::start();
  std::printf("ensure_ytdlp, 35 MB copy in place: %.3f s per call (median of %d)\n", ensure_in_place(runs * 2), runs * 2);
  std::printf("250-entry analysis: %.0f events/s (median of %d)\n", analysis_events_per_second(runs), runs);
  std::printf("download import: %.1f ms per entry of 4 MB (median of %d runs of 20)\n",
              import_per_entry(std::max(3, runs / 2), 20) * 1000.0, std::max(3, runs / 2));
  return 0;
}

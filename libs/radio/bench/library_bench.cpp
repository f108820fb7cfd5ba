// The library's read as the page asks for it (`radio_library` runs on the
// GTK thread): load the file and write the reply, for 1,000 and 5,000 media.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "zorvel/base/json.h"
#include "zorvel/radio/library.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvel;

radio::AppDirs library_of(int count) {
  std::string pattern = (fs::temp_directory_path() / "zorvel-library-bench-XXXXXX").string();
  ::mkdtemp(pattern.data());
  radio::AppDirs dirs{.data = fs::path(pattern)};
  radio::RadioLibrary library;
  for (int i = 0; i < count; ++i) {
    radio::RadioMedia media;
    media.id = *base::Uuid::random();
    media.title = "Recording of the night show, part " + std::to_string(i);
    media.source_type = i % 2 ? "YOUTUBE" : "LOCAL_FILE";
    if (i % 2) media.source_url = "https://www.youtube.com/watch?v=abcdefghijk";
    media.original_filename = media.title + ".mp3";
    media.local_path = (*dirs.data / "radio" / "media" / (std::string(64, 'a') + ".mp3")).string();
    media.duration_ms = 180'000 + i;
    media.file_size = 4'000'000 + static_cast<std::uint64_t>(i);
    media.sha256 = std::string(56, 'f') + std::to_string(10'000'000 + i);
    media.created_at = "2026-12-17T01:02:03.456+00:00";
    library.media.push_back(std::move(media));
  }
  for (int p = 0; p < 20; ++p) {
    radio::RadioPlaylist playlist{*base::Uuid::random(), "Playlist " + std::to_string(p), {}, false};
    for (int i = 0; i < 50; ++i) playlist.items.push_back(library.media[(p * 50 + i) % count].id);
    library.playlists.push_back(std::move(playlist));
  }
  if (!radio::save_library(dirs, library)) std::abort();
  return dirs;
}

void RadioLibraryReply(benchmark::State& state) {
  const radio::AppDirs dirs = library_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto library = radio::load_library(dirs);
    if (!library) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(base::json::to_compact(*library));
  }
  fs::remove_all(*dirs.data);
}
BENCHMARK(RadioLibraryReply)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The YouTube analysis and download with a stand-in yt-dlp that prints
// canned outputs and makes real MP3 files with the real ffmpeg, and the two
// command lines against Debian's real yt-dlp on a loopback address.
#include "zorvel/radio/youtube_jobs.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "radio_test_support.h"
#include "youtube_import.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/uuid.h"
#include "zorvel/radio/import.h"
#include "zorvel/radio/child_process.h"
#include "zorvel/radio/names.h"
#include "zorvel/radio/tools.h"
#include "zorvel/testing/run_awaitable.h"

namespace zorvel::radio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::sha256;
using testing::write_file;
using namespace std::chrono_literals;

const fs::path kFake = fs::path(ZORVEL_SOURCE_DIR) / "testing" / "fake-yt-dlp" / "fake-yt-dlp.sh";

// How long the fake's hanging children sleep: a number of this process's
// own, so that tests running beside it do not see each other's.
std::string hang_mark() { return "3171." + std::to_string(::getpid()); }

// Processes whose command line holds `marker` (the fake's sleeps).
std::vector<std::string> processes_with(std::string_view marker) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string cmdline = read_file(it->path() / "cmdline");
    if (cmdline.find(marker) != std::string::npos) found.push_back(it->path().filename().string());
  }
  return found;
}

class YoutubeJobs : public testing::DataDir {
 protected:
  void SetUp() override {
    DataDir::SetUp();
    base::Runtime::start();
    log_ = root_ / "fake.log";
    ::setenv("ZORVEL_FAKE_YTDLP_LOG", log_.c_str(), 1);
    ::setenv("ZORVEL_FAKE_YTDLP_HANG", hang_mark().c_str(), 1);
    install_fake(read_file(kFake), fs::perms::owner_all);
    context_.dirs = dirs_;
    context_.ytdlp_lock = &lock_;
    context_.emit = [this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), json::parse(payload));
      emitted_at_.push_back(std::chrono::steady_clock::now());
    };
  }
  void TearDown() override {
    ::unsetenv("ZORVEL_FAKE_YTDLP_LOG");
    ::unsetenv("ZORVEL_FAKE_YTDLP_HANG");
    DataDir::TearDown();
  }

  // The stand-in as the verified copy: its digest is the pinned one, so it
  // is never downloaded.
  void install_fake(const std::string& script, fs::perms mode) {
    fs::create_directories(*dirs_.data / "tools");
    fs::permissions(*dirs_.data / "tools", fs::perms::owner_all, fs::perm_options::replace);
    write_file(*dirs_.data / "tools" / "yt-dlp", script, mode);
    context_.ytdlp.manifest = json{{"version", "2026.08.19"}, {"assets", {{"yt-dlp_linux", sha256(script)}}}}.dump();
    context_.ytdlp.site = "https://127.0.0.1:9";  // never asked
  }

  std::expected<YoutubeMetadata, base::Error> analyse(const std::string& url,
                                                      std::optional<std::string> id = "analysis-1") {
    return zorvel::testing::run(youtube_metadata(context_, url, std::move(id)));
  }
  std::expected<std::vector<RadioMedia>, base::Error> download(const std::string& url) {
    return zorvel::testing::run(youtube_download(context_, url));
  }
  std::vector<std::string> runs() const {
    std::istringstream lines(read_file(log_));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("wrote ")) out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> downloads() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(*dirs_.data / "radio" / "downloads", ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path log_;
  base::AsyncMutex lock_;
  YoutubeContext context_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;  // guarded by mutex_
  std::vector<std::chrono::steady_clock::time_point> emitted_at_;  // guarded by mutex_
};

TEST_F(YoutubeJobs, AnalysesReportEachEntryAsItComes) {
  struct Case {
    std::string url;
    std::size_t entries;
    bool is_playlist;
    std::string title;
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=single", 1, false, "One Song"},
      {"https://www.youtube.com/playlist?list=three", 3, true, "Three Songs"},
      {"https://music.youtube.com/playlist?list=big", 251, true, "Big List"},  // analysed whole
  };
  for (const Case& c : cases) {
    events_.clear();
    auto metadata = analyse(c.url);
    ASSERT_TRUE(metadata) << c.url << ": " << metadata.error().text();
    EXPECT_EQ(metadata->entry_count, c.entries);
    EXPECT_EQ(metadata->is_playlist, c.is_playlist);
    EXPECT_EQ(metadata->title, c.title);
    ASSERT_EQ(events_.size(), c.entries) << c.url;
    for (std::size_t i = 0; i < events_.size(); ++i) {
      EXPECT_EQ(events_[i].first, "youtube-analysis-progress");
      EXPECT_EQ(events_[i].second["analysis_id"], "analysis-1");
      EXPECT_EQ(events_[i].second["entry"], json::parse(base::json::to_compact(metadata->entries[i])));
      EXPECT_EQ(events_[i].second["is_playlist"], c.is_playlist);
    }
  }
  auto single = analyse("https://www.youtube.com/watch?v=single");
  EXPECT_EQ(single->duration_ms, 61500);
  EXPECT_EQ(single->thumbnail_url, "https://i.ytimg.com/vi/single01/hqdefault.jpg");
  EXPECT_EQ(single->extractor, "youtube");
  auto three = analyse("https://www.youtube.com/playlist?list=three");
  EXPECT_EQ(three->duration_ms, 180250);
  EXPECT_EQ(events_.back().second["entry_count"], 3);

  // Without an analysis id, no events.
  events_.clear();
  ASSERT_TRUE(analyse("https://www.youtube.com/watch?v=single", std::nullopt));
  EXPECT_TRUE(events_.empty());
}

TEST_F(YoutubeJobs, AnEndlessListingStopsOnePastTheBoundAtThePagesPace) {
  const std::string url = "https://www.youtube.com/playlist?list=endless";
  context_.limits.progress_interval = 2ms;
  auto metadata = analyse(url);
  ASSERT_TRUE(metadata) << metadata.error().text();
  EXPECT_EQ(metadata->entry_count, kYoutubeMaxEntries + 1);
  EXPECT_EQ(metadata->entries.back().index, kYoutubeMaxEntries + 1);
  ASSERT_EQ(events_.size(), kYoutubeMaxEntries + 1);
  // Never closer together than the interval, however fast yt-dlp prints.
  for (std::size_t i = 1; i < emitted_at_.size(); ++i) EXPECT_GE(emitted_at_[i] - emitted_at_[i - 1], 2ms) << i;
  // A download of it is refused before anything is fetched.
  auto media = download(url);
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error().code, "youtube_playlist_too_large");
  for (const std::string& run : runs()) EXPECT_FALSE(run.starts_with("download")) << run;
}

TEST_F(YoutubeJobs, AFragmentOfTheAddressIsNotSentOn) {
  auto metadata = analyse("https://www.youtube.com/watch?v=single#t=42s");
  ASSERT_TRUE(metadata) << metadata.error().text();
  auto media = download("https://www.youtube.com/watch?v=single#t=42s");
  ASSERT_TRUE(media) << media.error().text();
  EXPECT_EQ(media->front().source_url, "https://www.youtube.com/watch?v=single");
  const auto seen = runs();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "analysis https://www.youtube.com/watch?v=single ffmpeg=");
  EXPECT_TRUE(seen[2].starts_with("download https://www.youtube.com/watch?v=single ffmpeg=")) << seen[2];
}

TEST_F(YoutubeJobs, AFailedOrKilledDownloadLeavesNoFileOfItsOwn) {
  auto root = radio_root(dirs_);
  ASSERT_TRUE(root);
  const fs::path foreign = *root / "downloads" / "00000000-0000-4000-8000-000000000000-other.mp3";
  write_file(foreign, "another job's");
  context_.limits.download_deadline = 1s;
  const std::pair<std::string, std::string> cases[] = {
      {"https://www.youtube.com/watch?v=partial", "youtube_download_failed"},      // fails after writing
      {"https://www.youtube.com/watch?v=partialhang", "youtube_download_failed"},  // killed after writing
  };
  for (const auto& [url, code] : cases) {
    ::testing::internal::CaptureStderr();
    auto media = download(url);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(media) << url;
    EXPECT_EQ(media.error().code, code) << url;
    EXPECT_EQ(downloads(), std::vector<std::string>{foreign.filename().string()}) << url;
  }
  // The stand-in did write them.
  EXPECT_NE(read_file(log_).find("wrote"), std::string::npos);
}

TEST_F(YoutubeJobs, AnalysisFailures) {
  struct Case {
    std::string url;
    std::string code;
    std::string line;  // on standard error; empty: none
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=private", "youtube_media_unavailable",
       "yt-dlp metadata failed with status exit code 1 (youtube_media_unavailable)"},
      {"https://youtu.be/x?v=bot", "youtube_authentication_required",
       "yt-dlp metadata failed with status exit code 1 (youtube_authentication_required)"},
      {"https://www.youtube.com/watch?v=broken", "youtube_metadata_failed",
       "yt-dlp metadata failed with status exit code 1 (youtube_metadata_failed)"},
      {"https://www.youtube.com/watch?v=nothing", "youtube_metadata_failed", ""},  // no entry printed
      {"https://www.youtube.com/watch?v=garbage", "youtube_metadata_failed", ""},  // a line that is not JSON
      {"https://vimeo.com/watch?v=single", "invalid_youtube_url", ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    auto metadata = analyse(c.url);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(metadata) << c.url;
    EXPECT_EQ(metadata.error().code, c.code) << c.url;
    if (!c.line.empty()) {
      EXPECT_NE(err.find(c.line + "\n"), std::string::npos) << c.url << ": " << err;
    }
  }
  // The garbage line ended its run at once: nothing of it is left.
  EXPECT_TRUE(processes_with(hang_mark()).empty());
  // The address is refused before yt-dlp runs.
  for (const std::string& run : runs()) EXPECT_EQ(run.find("vimeo"), std::string::npos);
}

TEST_F(YoutubeJobs, ADeadlineKillsTheWholeGroup) {
  context_.limits.analysis_deadline = 1s;
  context_.limits.download_deadline = 1s;
  ::testing::internal::CaptureStderr();
  auto metadata = analyse("https://www.youtube.com/watch?v=hang");
  auto media = download("https://www.youtube.com/watch?v=hangdl");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().code, "youtube_metadata_failed");
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error().code, "youtube_download_failed");
  EXPECT_NE(err.find("yt-dlp metadata failed with status killed at its deadline of 1 s (youtube_metadata_failed)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("yt-dlp download failed with status killed at its deadline of 1 s (youtube_download_failed)"),
            std::string::npos)
      << err;
  EXPECT_EQ(processes_with(hang_mark()), std::vector<std::string>{});
}

// What yt-dlp starts in a session of its own goes with it: at the deadline
// and at its own end.
TEST_F(YoutubeJobs, WhatLeavesYtDlpsGroupStillEndsWithIt) {
  context_.limits.analysis_deadline = 1s;
  ::testing::internal::CaptureStderr();
  auto killed = analyse("https://www.youtube.com/watch?v=escape");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(killed);
  EXPECT_EQ(processes_with(hang_mark()), std::vector<std::string>{});
  auto ended = analyse("https://www.youtube.com/watch?v=escapeexit");
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(processes_with(hang_mark()), std::vector<std::string>{});
}

TEST_F(YoutubeJobs, OutputBeyondItsBoundsStopsTheRun) {
  context_.limits.line_limit = 100;
  auto metadata = analyse("https://www.youtube.com/watch?v=single");  // its one line is longer
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().code, "youtube_metadata_failed");
  context_.limits.line_limit = 8 << 20;
  context_.limits.analysis_output_limit = 4096;
  metadata = analyse("https://www.youtube.com/playlist?list=big");
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().code, "youtube_metadata_failed");
}

TEST_F(YoutubeJobs, StartFailures) {
  install_fake(read_file(kFake), fs::perms::owner_read | fs::perms::owner_write);  // not executable
  auto metadata = analyse("https://www.youtube.com/watch?v=single");
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().code, "yt_dlp_unavailable");
}

TEST_F(YoutubeJobs, DownloadsAreImportedAsYoutubeMediaAndLeaveNoFile) {
  const std::string url = "https://www.youtube.com/watch?v=single";
  auto media = download(url);
  ASSERT_TRUE(media) << media.error().text();
  ASSERT_EQ(media->size(), 1u);
  const RadioMedia& song = media->front();
  EXPECT_EQ(song.source_type, "YOUTUBE");
  EXPECT_EQ(song.source_url, url);
  EXPECT_EQ(song.title, "One Song");
  EXPECT_EQ(song.original_filename, "One Song.mp3");
  EXPECT_EQ(song.duration_ms, 61500);  // the analysis's, for a single video
  EXPECT_EQ(song.thumbnail_url, "https://i.ytimg.com/vi/single01/hqdefault.jpg");
  EXPECT_TRUE(fs::is_regular_file(song.local_path));
  EXPECT_TRUE(downloads().empty());
  // Analysed, then downloaded with the real ffmpeg.
  const auto seen = runs();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "analysis " + url + " ffmpeg=");
  EXPECT_EQ(seen[1], "download " + url + " ffmpeg=" + resolve_tool(dirs_, "ffmpeg").string());
  EXPECT_TRUE(fs::path(resolve_tool(dirs_, "ffmpeg")).is_absolute());

  // A playlist: every file, in order, titled by yt-dlp, durations probed.
  auto list = download("https://www.youtube.com/playlist?list=three");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].title, "First");
  EXPECT_EQ((*list)[1].title, "Second");
  EXPECT_EQ((*list)[2].title, "Third");
  for (const RadioMedia& entry : *list) {
    ASSERT_TRUE(entry.duration_ms);
    EXPECT_NEAR(static_cast<double>(*entry.duration_ms), 1000.0, 150.0);
    EXPECT_EQ(entry.thumbnail_url, std::nullopt);
  }
  EXPECT_TRUE(downloads().empty());

  // A title that holds the old separator stays whole.
  auto pipes = download("https://www.youtube.com/watch?v=pipes");
  ASSERT_TRUE(pipes) << pipes.error().text();
  EXPECT_EQ(pipes->front().title, "Left ||| Right");
}

TEST_F(YoutubeJobs, AKnownAudioReturnsItsMediaAndStillDeletesTheFile) {
  auto first = download("https://www.youtube.com/watch?v=known");
  auto second = download("https://www.youtube.com/watch?v=known");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->front().id, first->front().id);
  EXPECT_TRUE(downloads().empty());
}

TEST_F(YoutubeJobs, DownloadFailures) {
  struct Case {
    std::string url;
    std::string code;
  };
  const Case cases[] = {
      {"https://www.youtube.com/playlist?list=big", "youtube_playlist_too_large"},
      {"https://www.youtube.com/watch?v=otherjob", "youtube_download_failed"},  // a file of another job
      {"https://www.youtube.com/watch?v=link", "youtube_download_failed"},      // this job's name, a link out
      {"https://www.youtube.com/watch?v=noffmpeg", "ffmpeg_unavailable"},
      {"https://www.youtube.com/watch?v=private", "youtube_media_unavailable"},
      {"https://www.youtube.com/playlist?list=grows", "youtube_download_failed"},  // 251 files reported
      {"https://www.youtube.com.evil.test/watch?v=single", "invalid_youtube_url"},
  };
  for (const Case& c : cases) {
    auto media = download(c.url);
    ASSERT_FALSE(media) << c.url;
    EXPECT_EQ(media.error().code, c.code) << c.url << ": " << media.error().text();
  }
  // Nothing was imported, and what was not this job's is still there.
  auto library = load_library(dirs_);
  ASSERT_TRUE(library);
  EXPECT_TRUE(library->media.empty());
  EXPECT_TRUE(fs::exists(*dirs_.data / "radio" / "downloads" / "00000000-0000-4000-8000-000000000000-otherjob01.mp3"));
  EXPECT_TRUE(fs::exists(*dirs_.data / "radio" / "outside-link01.mp3"));
  // The 251 entries were never downloaded.
  for (const std::string& run : runs()) EXPECT_FALSE(run.starts_with("download https://www.youtube.com/playlist?list=big"));

  // An ffmpeg that fails its version check stops the download before yt-dlp.
  fake_tool("ffmpeg", "exit 1");
  auto media = download("https://www.youtube.com/watch?v=single");
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error().code, "ffmpeg_unavailable");
  EXPECT_FALSE(runs().back().starts_with("download"));
}

TEST_F(YoutubeJobs, ImportAcceptsOnlyThisJobsFiles) {
  auto root = radio_root(dirs_);
  ASSERT_TRUE(root);
  const fs::path downloads = *root / "downloads";
  const std::string job = base::Uuid::random()->to_string();
  const fs::path mine = downloads / (job + "-a.mp3");
  fs::copy_file(make_mp3("a.mp3"), mine);
  const fs::path nested = downloads / "sub" / (job + "-b.mp3");
  fs::create_directories(nested.parent_path());
  fs::copy_file(make_mp3("b.mp3", 1.0, 550), nested);
  YoutubeMetadata playlist;
  playlist.is_playlist = true;
  playlist.title = "List";

  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string code;  // empty: imported
  };
  const auto line = [](const fs::path& path) { return json{{"filepath", path.string()}}.dump(); };
  const Case cases[] = {
      {"a missing file", {line(downloads / (job + "-gone.mp3"))}, "youtube_download_failed"},
      {"the directory itself", {line(downloads)}, "youtube_download_failed"},
      {"a file outside", {line(root_ / "a.mp3")}, "youtube_download_failed"},
      {"a path that climbs out", {line(downloads / ".." / "library.json")}, "youtube_download_failed"},
      {"no line", {"", " "}, "youtube_download_failed"},
      {"the old form", {"a|||" + mine.string()}, "youtube_download_failed"},
      {"inside, nested", {line(nested)}, ""},
      {"this job's file, titled by its name", {line(mine)}, ""},
  };
  for (const Case& c : cases) {
    auto media = detail::import_downloads(dirs_, downloads, job, c.lines, playlist, "https://youtu.be/x");
    if (c.code.empty()) {
      ASSERT_TRUE(media) << c.name << ": " << media.error().text();
      EXPECT_EQ(media->front().source_type, "YOUTUBE");
    } else {
      ASSERT_FALSE(media) << c.name;
      EXPECT_EQ(media.error().code, c.code) << c.name;
    }
  }
  auto library = load_library(dirs_);
  ASSERT_EQ(library->media.size(), 2u);
  EXPECT_EQ(library->media[1].title, job + "-a");  // the file stem in a playlist without titles
  EXPECT_FALSE(fs::exists(mine));
}

// A plain HTTP server on loopback serving one MP3, for yt-dlp's generic
// extractor.
class LoopbackFile {
 public:
  explicit LoopbackFile(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackFile() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool listening() const { return port_ != 0; }

 private:
  void serve() {
    while (!stop_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const bool found = request.starts_with("GET /tone.mp3 ") || request.starts_with("HEAD /tone.mp3 ");
      const std::string body = found && request.starts_with("GET") ? body_ : std::string();
      const std::string head = std::string(found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                               "Content-Type: audio/mpeg\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(found ? body_.size() : 0) + "\r\n\r\n";
      const std::string reply = head + body;
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t n = ::write(client, reply.data() + sent, reply.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }

  std::string body_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class YoutubeCommandLines : public testing::DataDir {};

// The host check comes before these lines in the program; here Debian's real
// yt-dlp takes them on a loopback address, so an option it refuses fails.
TEST_F(YoutubeCommandLines, TheRealToolTakesThem) {
  if (!fs::is_regular_file("/usr/bin/yt-dlp")) GTEST_SKIP() << "needs Debian's yt-dlp (scripts/setup.sh installs it)";
  LoopbackFile site(read_file(make_mp3("tone.mp3", 2.0)));
  ASSERT_TRUE(site.listening());
  const YoutubeLimits limits;

  ChildOptions analysis;
  analysis.program = "/usr/bin/yt-dlp";
  analysis.args = ytdlp_analysis_args(limits, site.url("/tone.mp3"));
  analysis.deadline = 60s;
  auto analysed = run_child(analysis);
  ASSERT_TRUE(analysed);
  ASSERT_TRUE(analysed->succeeded()) << analysed->err;
  YoutubeAnalysis reader;
  std::istringstream out(analysed->out);
  for (std::string line; std::getline(out, line);) ASSERT_TRUE(reader.add_line(line)) << line;
  auto metadata = reader.metadata();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->entry_count, 1u);
  EXPECT_EQ(metadata->entries[0].id, "tone");

  auto root = radio_root(dirs_);
  ASSERT_TRUE(root);
  const fs::path downloads = *root / "downloads";
  const std::string job = base::Uuid::random()->to_string();
  ChildOptions fetch;
  fetch.program = "/usr/bin/yt-dlp";
  fetch.args = ytdlp_download_args(limits, resolve_tool(dirs_, "ffmpeg"), downloads, job, site.url("/tone.mp3"));
  fetch.deadline = 120s;
  auto downloaded = run_child(fetch);
  ASSERT_TRUE(downloaded);
  ASSERT_TRUE(downloaded->succeeded()) << downloaded->err;
  std::vector<std::string> lines;
  std::istringstream printed(downloaded->out);
  for (std::string line; std::getline(printed, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << downloaded->out;
  auto file = read_download_line(lines[0]);
  ASSERT_TRUE(file && *file) << lines[0];
  EXPECT_EQ((*file)->title, "tone");
  EXPECT_EQ(fs::path((*file)->path), downloads / (job + "-tone.mp3"));

  auto media = detail::import_downloads(dirs_, downloads, job, lines, *metadata, site.url("/tone.mp3"));
  ASSERT_TRUE(media) << media.error().text();
  EXPECT_EQ(media->front().title, "tone");
  EXPECT_TRUE(fs::is_empty(downloads));

  // An option it does not know fails the same way, so the check above has teeth.
  fetch.args.insert(fetch.args.begin(), "--no-such-option-here");
  auto refused = run_child(fetch);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->succeeded());
  EXPECT_NE(refused->err.find("no such option"), std::string::npos) << refused->err;
}

TEST_F(YoutubeCommandLines, TheyCarryTheirBounds) {
  YoutubeLimits limits;
  limits.socket_timeout_seconds = 17;
  const auto value_of = [](const std::vector<std::string>& args, std::string_view option) -> std::string {
    const auto at = std::find(args.begin(), args.end(), option);
    return at == args.end() || at + 1 == args.end() ? "(absent)" : *(at + 1);
  };
  const auto analysis = ytdlp_analysis_args(limits, "https://youtu.be/x");
  EXPECT_EQ(value_of(analysis, "--socket-timeout"), "17");
  EXPECT_EQ(std::vector<std::string>(analysis.end() - 2, analysis.end()),
            (std::vector<std::string>{"--", "https://youtu.be/x"}));

  const auto download =
      ytdlp_download_args(limits, "/usr/bin/ffmpeg", "/data/100%/radio/downloads", "job", "https://youtu.be/x");
  EXPECT_EQ(value_of(download, "--socket-timeout"), "17");
  EXPECT_EQ(value_of(download, "--max-filesize"), std::to_string(kImportMaxBytes));
  EXPECT_EQ(value_of(download, "--playlist-end"), "250");
  EXPECT_EQ(value_of(download, "--ffmpeg-location"), "/usr/bin/ffmpeg");
  EXPECT_EQ(value_of(download, "--print"), kDownloadPrintTemplate);
  // The directory's '%' stays literal in the output template.
  EXPECT_EQ(value_of(download, "-o"), "/data/100%%/radio/downloads/job-%(id)s.%(ext)s");
  EXPECT_EQ(std::vector<std::string>(download.end() - 2, download.end()),
            (std::vector<std::string>{"--", "https://youtu.be/x"}));
}

}  // namespace
}  // namespace zorvel::radio

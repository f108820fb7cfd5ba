// Media transfers between two operators on loopback against the backend
// double: the upload of a library media, and the whole receive (download,
// digest, import, acknowledgement), for a WAV of 50 MB and one of 512 MiB.
// Reports MB/s and the process's CPU per second of wall time ("cpu_cores",
// the in-process double's share included).
//   zorvel_transfer_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/base/runtime.h"
#include "zorvel/radio/import.h"
#include "zorvel/radio/transfer.h"

namespace {

using namespace zorvel;
namespace fs = std::filesystem;
namespace radio = ::zorvel::radio;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(base::Runtime::start().executor(), std::move(task), boost::asio::use_future).get();
}

struct Setup {
  std::unique_ptr<backend_double::Server> server;
  fs::path root;
  std::string ca_file;
  radio::RadioMedia media;
  std::string bytes;

  explicit Setup(std::int64_t size) {
    server = std::move(*backend_double::Server::start({.threads = 2}));
    std::string pattern = (fs::temp_directory_path() / "zorvel-transfer-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ca_file = (root / "ca.pem").string();
    (void)server->write_ca(ca_file);
    // 48 kHz stereo 16-bit: 192,000 bytes a second; room left for the
    // header, so that the largest stays within what an import takes.
    const double seconds = static_cast<double>(size - 4096) / 192'000.0;
    const fs::path wav = root / "source.wav";
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 "
                                "-t " + std::to_string(seconds) + " -c:a pcm_s16le '" + wav.string() + "' </dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    auto imported = radio::import_file_with_metadata(dirs("sender"), wav, "LOCAL_FILE", {});
    if (!imported) {
      std::fprintf(stderr, "transfer bench: the import failed: %s\n", imported.error().text().c_str());
      std::abort();
    }
    media = std::move(*imported);
    std::ifstream in(wav, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(wav);
  }
  ~Setup() {
    server.reset();
    fs::remove_all(root);
  }
  radio::AppDirs dirs(const std::string& who) const { return radio::AppDirs{.data = root / who}; }

  std::shared_ptr<desktop::Native> native(std::string_view user, const std::string& who) {
    auto issued = server->issue_session(user, std::chrono::hours(1));
    auto native = std::make_shared<desktop::Native>(desktop::Native::Parts{
        .session = desktop::Session{.access_token = issued.access_token, .refresh_token = issued.refresh_token,
                                    .expires_at = issued.expires_at},
        .http_client = *desktop::HttpClient::create({.ca_file = ca_file}),
        .api_base = server->base_url(),
        .radio_dirs = dirs(who),
        .persist_session = [](const desktop::Session&) -> std::expected<void, base::Error> { return {}; },
    });
    return native;
  }
  radio::TransferContext context(const std::shared_ptr<desktop::Native>& native) {
    radio::TransferContext context;
    context.dirs = native->radio_dirs;
    context.organization = *base::Uuid::parse(backend_double::kDefaultOrganization);
    context.request = [native](std::string method, std::string path, std::optional<base::json::Value> body) {
      return native->request(std::move(method), std::move(path), std::move(body));
    };
    return context;
  }
};

void report(benchmark::State& state, double bytes, double wall, double cpu) {
  state.SetIterationTime(wall);
  state.counters["MB_per_s"] = bytes / 1e6 / wall;
  state.counters["cpu_cores"] = cpu / wall;
}

void BM_Upload(benchmark::State& state) {
  Setup setup(state.range(0));
  auto sender = setup.native(backend_double::kDefaultUser, "sender");
  auto recipient = setup.native(backend_double::kSecondUser, "recipient");
  const auto to = *base::Uuid::parse(backend_double::kSecondUser);
  for (auto _ : state) {
    const auto started = Clock::now();
    const double cpu = cpu_seconds();
    auto shared = run(radio::share_media(setup.context(sender), setup.media.id, to));
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double used = cpu_seconds() - cpu;
    if (!shared) state.SkipWithError(shared.error().code.c_str());
    report(state, static_cast<double>(setup.media.file_size), wall, used);
    // Received and acknowledged, so the next upload is a new transfer and
    // the double lets the file go.
    auto offered = run(radio::incoming_transfers(setup.context(recipient)));
    if (offered && !offered->empty()) (void)run(radio::receive_transfer(setup.context(recipient), offered->front().id));
  }
}

void BM_Receive(benchmark::State& state) {
  Setup setup(state.range(0));
  auto recipient = setup.native(backend_double::kSecondUser, "recipient");
  for (auto _ : state) {
    auto id = setup.server->put_transfer(backend_double::kDefaultOrganization, backend_double::kDefaultUser,
                                         backend_double::kSecondUser, "Long Tone.wav", setup.bytes);
    const auto started = Clock::now();
    const double cpu = cpu_seconds();
    auto media = run(radio::receive_transfer(setup.context(recipient), *base::Uuid::parse(*id)));
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double used = cpu_seconds() - cpu;
    if (!media) state.SkipWithError(media.error().code.c_str());
    report(state, static_cast<double>(setup.bytes.size()), wall, used);
  }
}

constexpr std::int64_t k50MB = 50'000'000;
constexpr std::int64_t k512MiB = 512LL * 1024 * 1024;

BENCHMARK(BM_Upload)->Arg(k50MB)->Arg(k512MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Receive)->Arg(k50MB)->Arg(k512MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

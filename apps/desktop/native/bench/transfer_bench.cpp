// Media transfers between two operators on loopback against the backend
// double: the upload of a library media, and the whole receive (download,
// digest, import, acknowledgement), for a WAV of 50 MB and one of 512 MiB.
// Reports MB/s and the process's CPU per second of wall time ("cpu_cores",
// the in-process double's share included); the receive also its download
// alone ("download_MB_per_s": up to its "verifying" event, before the
// digest, the import with its sync and probe, and the acknowledgement,
// none of which the floor makes). Beside each, its floor: curl
// sending the same requests (the same chunks, the same reads) to the same
// double over one kept-alive connection, the answers into /dev/null.
// Random interleaving runs the client's and the floor's repetitions in the
// same window. Needs ffmpeg and curl:
//   zorvel_transfer_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//     --benchmark_enable_random_interleaving=true   (one line)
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
#include <sstream>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/base/runtime.h"
#include "zorvel/radio/child_process.h"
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

// One curl run of `requests` (POST bodies, each a string or "@file"), in a
// config file so that they share a connection; the seconds it took, or
// nothing when a request was not answered 200.
std::optional<double> curl_seconds(const Setup& setup, const std::string& token, const std::string& path,
                                   const std::vector<std::string>& requests) {
  auto quoted = [](std::string_view text) {
    std::string out = "\"";
    for (char c : text) out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
  };
  const fs::path config = setup.root / "curl.conf";
  {
    std::ofstream out(config);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (i > 0) out << "next\n";
      // The headers the client sends; each POST has a key of its own.
      out << "url = " << quoted(setup.server->base_url() + path) << "\ncacert = " << quoted(setup.ca_file) << "\n"
          << "http1.1\nsilent\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n"
          << "header = " << quoted("Authorization: Bearer " + token) << "\n"
          << "header = \"Accept: application/json\"\nheader = \"Content-Type: application/json\"\n"
          << "header = " << quoted("Idempotency-Key: " + base::Uuid::random()->to_string()) << "\n"
          << "data-binary = " << quoted(requests[i]) << "\n";
    }
  }
  const auto started = Clock::now();
  const radio::ChildOptions curl{
      .program = "curl", .args = {"--config", config.string()}, .deadline = std::chrono::minutes(10)};
  auto ran = radio::run_child(curl);
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  fs::remove(config);
  if (!ran || !ran->succeeded()) {
    std::fprintf(stderr, "curl: %s\n", ran ? ran->err.c_str() : ran.error().text().c_str());
    return std::nullopt;
  }
  std::istringstream codes(ran->out);
  std::size_t answered = 0;
  for (std::string code; std::getline(codes, code); ++answered) {
    if (code != "200") return std::fprintf(stderr, "curl: a request answered %s\n", code.c_str()), std::nullopt;
  }
  if (answered != requests.size()) return std::nullopt;
  return wall;
}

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
    auto context = setup.context(recipient);
    std::optional<Clock::time_point> downloaded;
    context.emit = [&downloaded](std::string_view, std::string_view payload) {
      if (!downloaded && payload.find(R"("phase":"verifying")") != std::string_view::npos) downloaded = Clock::now();
    };
    const auto started = Clock::now();
    const double cpu = cpu_seconds();
    auto media = run(radio::receive_transfer(std::move(context), *base::Uuid::parse(*id)));
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double used = cpu_seconds() - cpu;
    if (!media) state.SkipWithError(media.error().code.c_str());
    report(state, static_cast<double>(setup.bytes.size()), wall, used);
    if (downloaded) {
      state.counters["download_MB_per_s"] = static_cast<double>(setup.bytes.size()) / 1e6 /
                                            std::chrono::duration<double>(*downloaded - started).count();
    }
  }
}

// The upload's chunks, each in a file of its own, as the client sends them.
void BM_UploadFloor(benchmark::State& state) {
  Setup setup(state.range(0));
  auto sender = setup.native(backend_double::kDefaultUser, "sender");
  const auto token = setup.server->issue_session(backend_double::kDefaultUser, std::chrono::hours(1)).access_token;
  const std::string organization(backend_double::kDefaultOrganization);
  for (auto _ : state) {
    const base::json::Value create{{"filename", "source.wav"},
                                   {"organization_id", organization},
                                   {"recipient_user_id", std::string(backend_double::kSecondUser)},
                                   {"sha256", setup.media.sha256},
                                   {"size_bytes", setup.media.file_size}};
    auto created = run(sender->request("POST", "/api/v1/radio/transfers/create", create));
    if (!created) {
      state.SkipWithError(created.error().code.c_str());
      break;
    }
    const std::string id = (*created)["id"];
    const std::size_t chunk = (*created)["chunk_size"];
    std::vector<std::string> requests;
    for (std::size_t offset = 0; offset < setup.bytes.size(); offset += chunk) {
      const fs::path body = setup.root / ("chunk-" + std::to_string(requests.size()) + ".json");
      const base::json::Value sent{{"data", radio::encode_base64(std::string_view(setup.bytes).substr(offset, chunk))},
                                   {"offset", offset},
                                   {"organization_id", organization},
                                   {"transfer_id", id}};
      std::ofstream(body) << sent.dump();
      requests.push_back("@" + body.string());
    }
    const double cpu = cpu_seconds();
    const auto wall = curl_seconds(setup, token, "/api/v1/radio/transfers/chunk", requests);
    const double used = cpu_seconds() - cpu;
    for (const auto& body : requests) fs::remove(body.substr(1));
    if (!wall) state.SkipWithError("curl's upload failed");
    else report(state, static_cast<double>(setup.bytes.size()), *wall, used);
  }
}

// The receive's reads, without the digest, the import and the acknowledgement.
void BM_ReceiveFloor(benchmark::State& state) {
  Setup setup(state.range(0));
  const auto token = setup.server->issue_session(backend_double::kSecondUser, std::chrono::hours(1)).access_token;
  for (auto _ : state) {
    auto id = setup.server->put_transfer(backend_double::kDefaultOrganization, backend_double::kDefaultUser,
                                         backend_double::kSecondUser, "Long Tone.wav", setup.bytes);
    std::vector<std::string> requests;
    for (std::size_t offset = 0; offset < setup.bytes.size(); offset += radio::kTransferChunkLimit) {
      requests.push_back(base::json::Value{{"limit", radio::kTransferChunkLimit},
                                           {"offset", offset},
                                           {"organization_id", std::string(backend_double::kDefaultOrganization)},
                                           {"transfer_id", *id}}
                             .dump());
    }
    const double cpu = cpu_seconds();
    const auto wall = curl_seconds(setup, token, "/api/v1/radio/transfers/read", requests);
    const double used = cpu_seconds() - cpu;
    if (!wall) state.SkipWithError("curl's receive failed");
    else report(state, static_cast<double>(setup.bytes.size()), *wall, used);
  }
}

constexpr std::int64_t k50MB = 50'000'000;
constexpr std::int64_t k512MiB = 512LL * 1024 * 1024;

BENCHMARK(BM_Upload)->Arg(k50MB)->Arg(k512MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UploadFloor)->Arg(k50MB)->Arg(k512MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Receive)->Arg(k50MB)->Arg(k512MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReceiveFloor)->Arg(k50MB)->Arg(k512MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

#include "tasks/radio_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "state/network_records.h"
#include "tasks/radio_station.h"
#include "zorvel/audio-engine/broadcast.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/task.h"
#include "zorvel/radio/child_process.h"
#include "zorvel/radio/station.h"
#include "zorvel/radio/tools.h"

namespace zorvel::desktop::radio {
namespace {

namespace asio = boost::asio;
namespace json = base::json;
namespace library = ::zorvel::radio;
namespace broadcast = audio_engine::broadcast;
using namespace std::chrono_literals;

constexpr std::size_t kChunkBytes = 9600;  // 100 ms of 48 kHz mono s16le
constexpr std::size_t kBlockBytes = 960;   // 10 ms
// A full queue is waited on until half of it is free: a wake-up per 50 ms
// of audio rather than per block, with 50 ms still queued to send.
constexpr std::size_t kRoomFrames = 5;
constexpr std::string_view kLivekitFailed = "radio_livekit_failed";

enum class Outcome { ended, stopped };
using StreamResult = std::expected<Outcome, base::Error>;

struct Inputs {
  std::shared_ptr<Native> native;
  library::RadioMedia media;
  std::filesystem::path path;
  std::int64_t start = 0;  // raised to 0
  std::int64_t revision = 0;
  base::Uuid organization;
  library::BroadcastCredential credential;
  BroadcastRoomConnector connect;
  std::unique_ptr<BroadcastRoom> room;  // kept joined from the transport before; none: to join
};

class MediaServerRoom final : public BroadcastRoom {
 public:
  explicit MediaServerRoom(std::unique_ptr<broadcast::BroadcastSession> session) : session_(std::move(session)) {}
  std::expected<bool, base::Error> offer_frame(std::span<const std::int16_t, 480> frame) override {
    return session_->offer_frame(frame);
  }
  asio::awaitable<std::expected<void, base::Error>> wait_for_room(std::size_t frames) override {
    return session_->wait_for_room(frames);
  }
  bool healthy() const override { return session_->check_publication().has_value(); }
  asio::awaitable<void> close() override { co_await broadcast::BroadcastSession::close(std::move(session_)); }

 private:
  std::unique_ptr<broadcast::BroadcastSession> session_;
};

void log_line(std::string_view what, std::int64_t revision, const base::Error& error) {
  std::fprintf(stderr, "[radio-transport] %.*s revision=%lld: %s\n", static_cast<int>(what.size()), what.data(),
               static_cast<long long>(revision), error.text().c_str());
}

std::string json_text(const base::json::Value& value) { return json::to_compact(value); }

void emit_level(Native& native, const base::Uuid& media, const broadcast::Level& level) {
  json::TextWriter writer;
  writer.begin_object();
  writer.field("media_id", media);
  writer.field("peak_dbfs", level.peak_dbfs);
  writer.field("rms_dbfs", level.rms_dbfs);
  writer.end_object();
  native.emit("radio-tx-level", writer.take());
}

void emit_progress(Native& native, const base::Uuid& media, std::int64_t position, std::int64_t revision) {
  json::TextWriter writer;
  writer.begin_object();
  writer.field("media_id", media);
  writer.field("position_ms", position);
  writer.field("revision", revision);
  writer.end_object();
  native.emit("radio-progress", writer.take());
}

// Whether the task was aborted (by halt_transport). Its waits then end with
// an error, and the clean-up after them still runs.
asio::awaitable<bool> aborted() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// The decoder's child and the read end of its output.
struct Decoder {
  std::shared_ptr<library::Child> child;
  asio::posix::stream_descriptor pipe;
};

asio::awaitable<std::expected<Decoder, base::Error>> start_decoder(const Inputs& in) {
  // Not inside an expression that makes temporaries: g++ 12 mishandles those around co_await.
  const auto executor = co_await asio::this_coro::executor;
  library::ChildOptions options;
  options.program = library::resolve_tool(in.native->radio_dirs, "ffmpeg");
  options.args = library::decoder_args(in.path, in.start);
  options.capture_stderr = false;
  auto spawned = library::Child::spawn(options);
  if (!spawned) co_return std::unexpected(base::Error("ffmpeg_unavailable", spawned.error().text()));
  auto child = std::make_shared<library::Child>(std::move(*spawned));
  const int fd = ::fcntl(child->stdout_fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    child->kill_group();
    co_return std::unexpected(base::Error("ffmpeg_unavailable", "the decoder has no output"));
  }
  std::expected<Decoder, base::Error> decoder(std::in_place, child, asio::posix::stream_descriptor(executor, fd));
  co_return decoder;
}

// Closes the pipe, kills the decoder when asked, and waits for its exit
// status (none: it could not be waited for).
asio::awaitable<std::optional<int>> end_decoder(Decoder& decoder, bool kill) {
  decoder.pipe.close();
  if (kill) decoder.child->kill_group();
  auto wait = [child = decoder.child] { return child->wait(10s); };
  const library::ChildResult exit = co_await base::Runtime::get().spawn_blocking(std::move(wait));
  co_return exit.exit_status;
}

// Hands a block to the room, waiting for room while its queue is full.
asio::awaitable<std::expected<void, base::Error>> hand_over(BroadcastRoom& room,
                                                            std::span<const std::int16_t, 480> block) {
  for (;;) {
    auto offered = room.offer_frame(block);
    if (!offered) co_return std::unexpected(std::move(offered.error()));
    if (*offered) co_return std::expected<void, base::Error>{};
    auto waited = co_await room.wait_for_room(kRoomFrames);
    if (!waited) co_return waited;
  }
}

// Decodes the file into the room, chunk by chunk, until its end, a stop
// request, an abort or a failure. The decoder is ended and waited for
// whichever comes; an abort inside the room's wait is rethrown after that.
asio::awaitable<StreamResult> decode_into(Inputs& in, Decoder& decoder, BroadcastRoom& room,
                                          RadioRuntime::StopSignal::Receiver& stop) {
  RadioRuntime& radio = *in.native->radio;
  std::vector<std::byte> chunk(kChunkBytes);
  std::array<std::int16_t, 480> block{};
  broadcast::LevelMeter meter;
  std::int64_t counter = in.start;
  std::optional<base::Error> room_failed;
  std::exception_ptr thrown;
  try {
    for (;;) {
      if (stop.read_and_mark_seen()) break;
      auto [error, read] =
          co_await asio::async_read(decoder.pipe, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      if (error || read < kChunkBytes) break;  // the last, incomplete chunk is not sent
      if (stop.read_and_mark_seen()) break;
      meter.reset();
      for (std::size_t i = 0; i < kChunkBytes / kBlockBytes && !room_failed; ++i) {
        // Read for each block, so a change is heard from the next one.
        const float factor = broadcast::broadcast_factor(radio.volume.load(), radio.gain_db.load(),
                                                         in.credential.max_volume);
        broadcast::process_block(std::span<const std::byte, kBlockBytes>(chunk.data() + i * kBlockBytes, kBlockBytes),
                                 factor, block);
        meter.add(block);
        auto captured = co_await hand_over(room, block);
        if (!captured) {
          log_line("interrupted", in.revision, captured.error());
          room_failed = base::Error(std::string(kLivekitFailed), captured.error().text());
        }
      }
      if (room_failed) break;
      if (counter == in.start) radio.recovery.on_air();
      emit_level(*in.native, in.media.id, meter.read());
      counter += 100;
      {
        std::lock_guard lock(radio.local_mutex);
        radio.local.position_ms = static_cast<std::uint64_t>(counter);
      }
      if ((counter - in.start) % 1000 == 0) emit_progress(*in.native, in.media.id, counter, in.revision);
    }
  } catch (...) {
    thrown = std::current_exception();
  }
  const bool stopped = stop.read_and_mark_seen() || co_await aborted();
  const std::optional<int> exit_status = co_await end_decoder(decoder, stopped || room_failed || thrown);
  if (thrown) std::rethrow_exception(thrown);
  if (room_failed) co_return std::unexpected(std::move(*room_failed));
  if (stopped) co_return Outcome::stopped;
  if (exit_status != 0) co_return std::unexpected(base::Error("radio_decode_failed", "the decoder failed"));
  co_return Outcome::ended;
}

// Joins the room unless the transport before left it joined.
asio::awaitable<std::expected<std::unique_ptr<BroadcastRoom>, base::Error>> join_room(Inputs& in) {
  if (in.room) co_return std::move(in.room);
  co_return co_await in.connect(in.credential.url, in.credential.token);
}

asio::awaitable<StreamResult> run_stream(Inputs& in, RadioRuntime::StopSignal::Receiver& stop) {
  // The decoder starts while the room is joined: its first chunk waits in
  // the pipe for the publication. Without a decoder there is nothing to join for.
  auto decoder = co_await start_decoder(in);
  if (!decoder) {
    if (in.room) co_await in.room->close();
    co_return std::unexpected(std::move(decoder.error()));
  }
  std::expected<std::unique_ptr<BroadcastRoom>, base::Error> room;
  std::exception_ptr thrown;
  try {
    room = co_await join_room(in);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown || !room) {
    (void)co_await end_decoder(*decoder, true);
    if (thrown) std::rethrow_exception(thrown);
    log_line("start failed", in.revision, room.error());
    co_return std::unexpected(base::Error(std::string(kLivekitFailed), room.error().text()));
  }
  StreamResult result;
  try {
    result = co_await decode_into(in, *decoder, **room, stop);
  } catch (...) {
    thrown = std::current_exception();
  }
  // A room still fit for broadcasting stays joined for the next transport
  // when the halt that ended this one asks for it; otherwise it is left,
  // however the stream ended, an abort included.
  const bool ended_by_halt = (result && *result == Outcome::stopped) || co_await aborted();
  if (!(ended_by_halt && (*room)->healthy() && in.native->radio->keep_room(*room, in.credential))) {
    co_await (*room)->close();
  }
  if (thrown) std::rethrow_exception(thrown);
  co_return result;
}

// The page hears of the end first, the backend a moment later, each only
// while the station still names this broadcast.
asio::awaitable<void> end_of_media(const Inputs& in) {
  const auto owned = [&](const std::expected<json::Value, base::Error>& record) {
    return record && library::owns_playback(*record, in.media.sha256, in.revision);
  };
  if (!owned(co_await fetch_station(in.native, in.organization))) co_return;
  json::TextWriter writer;
  writer.begin_object();
  writer.field("media_id", in.media.id);
  writer.field("revision", in.revision);
  writer.field("sha256", in.media.sha256);
  writer.end_object();
  in.native->emit("radio-media-ended", writer.take());
  asio::steady_timer pause(co_await asio::this_coro::executor, 250ms);
  co_await pause.async_wait(asio::use_awaitable);
  if (!owned(co_await fetch_station(in.native, in.organization))) co_return;
  auto ignored = co_await update_server_control(in.native, "STOP", std::nullopt, std::nullopt, in.revision);
  (void)ignored;
}

asio::awaitable<void> report(Inputs& in, RadioRuntime::StopSignal::Receiver& stop) {
  StreamResult result = co_await run_stream(in, stop);
  // Aborted: the halt has set the runtime; nothing is told.
  if (co_await aborted()) co_return;
  RadioRuntime& radio = *in.native->radio;
  // A room that failed leaves the broadcast active, so the watchdog starts it again.
  if (result || result.error().code != kLivekitFailed) {
    std::lock_guard lock(radio.local_mutex);
    if (radio.local.revision == in.revision) radio.active.store(false);
  }
  if (!result) {
    if (radio.recovery.tell(result.error().code)) in.native->emit("radio-error", json_text(result.error().code));
    co_return;
  }
  if (*result == Outcome::ended) co_await end_of_media(in);
}

asio::awaitable<void> transport_task(Inputs in, RadioRuntime::StopSignal::Receiver stop) {
  // An abort ends the wait it finds, not the steps after it: the decoder is
  // waited for and the room closed.
  co_await asio::this_coro::throw_if_cancelled(false);
  std::exception_ptr thrown;
  try {
    co_await report(in, stop);
  } catch (...) {
    thrown = std::current_exception();
  }
  // What an abort made a wait throw (a race of waits throws it wrapped) is
  // the abort itself, not a failure.
  if (thrown && !co_await aborted()) std::rethrow_exception(thrown);
}

}  // namespace

BroadcastRoomConnector media_server_room() {
  return [](std::string url, std::string token) -> asio::awaitable<std::expected<std::unique_ptr<BroadcastRoom>, base::Error>> {
    auto session = co_await broadcast::BroadcastSession::connect(std::move(url), std::move(token), "zorvel-radio", 100);
    if (!session) co_return std::unexpected(std::move(session.error()));
    co_return std::make_unique<MediaServerRoom>(std::move(*session));
  };
}

namespace {

// Leaves a kept room that the next broadcast will not use.
asio::awaitable<void> leave(std::optional<KeptRoom>& kept) {
  if (kept) co_await kept->room->close();
  kept.reset();
}

}  // namespace

asio::awaitable<std::expected<void, base::Error>> spawn_playback(std::shared_ptr<Native> native,
                                                                  library::RadioMedia media, std::int64_t position_ms,
                                                                  std::int64_t revision) {
  RadioRuntime& radio = *native->radio;
  auto held = co_await radio.transport.lock();
  if (radio.media_id() == media.id && radio.revision() == revision && co_await radio.is_running()) {
    co_return std::expected<void, base::Error>{};
  }
  // A seek, a resume or a restart keeps the room joined when the new
  // credential seats this client in it again: only the decoder changes.
  co_await radio.halt_transport(std::nullopt, true, true);
  std::optional<KeptRoom> kept = radio.take_kept_room();

  const auto organization = chosen_organization(*native);
  if (!organization) {
    co_await leave(kept);
    co_return std::unexpected(base::Error("organization_required", "no organisation is chosen"));
  }
  auto path = library::managed_media_path(native->radio_dirs, media.local_path);
  if (!path) {
    co_await leave(kept);
    co_return std::unexpected(std::move(path.error()));
  }
  const std::int64_t start = std::max<std::int64_t>(position_ms, 0);
  {
    std::lock_guard lock(radio.local_mutex);
    radio.local = {.revision = revision, .position_ms = static_cast<std::uint64_t>(start), .media_id = media.id};
  }
  radio.active.store(true);

  auto reply = co_await native->request("POST", "/api/v1/radio/session-credential",
                                        library::credential_request(*organization, revision));
  std::expected<library::BroadcastCredential, base::Error> credential =
      reply ? library::read_credential(*reply) : std::unexpected(std::move(reply.error()));
  // The token must not travel in clear, whatever address the backend gives.
  if (credential && !room_url_allowed(credential->url)) {
    credential = std::unexpected(base::Error("invalid_response", "the broadcast room's address is not allowed"));
  }
  // The room is left before another is joined, so the station never has two sources.
  if (!credential || (kept && !library::same_seat(kept->credential, *credential))) co_await leave(kept);
  if (!credential) co_return std::unexpected(std::move(credential.error()));

  auto stop = radio.arm_stop();
  radio.gain_db.store(clamp_media_gain(media.gain_db));
  Inputs inputs{native,
                std::move(media),
                std::move(*path),
                start,
                revision,
                *organization,
                std::move(*credential),
                radio.connect_room ? radio.connect_room : media_server_room(),
                kept ? std::move(kept->room) : nullptr};
  base::Task task =
      base::spawn_task(co_await asio::this_coro::executor, transport_task(std::move(inputs), std::move(stop)),
                       "radio-transport");
  {
    auto task_held = co_await radio.task_lock.lock();
    radio.task = std::move(task);
  }
  radio.task_stored.notify();
  co_return std::expected<void, base::Error>{};
}

}  // namespace zorvel::desktop::radio

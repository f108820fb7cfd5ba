// The device thread. While its streams are open it sleeps in the server's
// main loop until the server has microphone audio for it or wants speaker
// audio, or a request wakes it; each turn it cuts the microphone into frames
// and fills the speakers, first pulling the rooms' playout for as much as it
// plays (it owns the playout clock while it can). While the microphone is
// only metered, the thread wakes on a 10 ms tick that follows the speakers'
// requests and takes everything the server sent since in one turn.
// While the engine wants no devices the streams rest, corked, and the thread
// sleeps until the engine wants them again or the server has news. A
// failure only drops the ready flags; every 2 s the thread then drops the
// broken streams and reopens the last requested devices, until that
// succeeds.

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "pulse/connection.h"
#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/pulse.h"
#include "zorvel/rtc/audio.h"

namespace zorvel::audio_engine::pulse {
namespace {

// Playback samples are written as they lie in memory.
static_assert(std::endian::native == std::endian::little, "float samples are written in host order");

using Clock = std::chrono::steady_clock;
constexpr auto kReopenPeriod = std::chrono::seconds(2);
constexpr auto kConfigureTimeout = std::chrono::seconds(10);
constexpr int kFragmentsPerPass = 16;
constexpr auto kTick = std::chrono::milliseconds(10);  // the speakers' minimum request
// A tick this long after the speakers' request finds the next one there. Each
// tick comes a step earlier than the last, until one comes too early and the
// request's arrival sets the next: the tick keeps up with the speakers' clock
// and answers a request half the margin late on average, well inside the
// 10 ms still queued.
constexpr auto kTickMargin = std::chrono::microseconds(500);
constexpr auto kTickStep = std::chrono::microseconds(50);

using Result = std::expected<void, base::Error>;

using DeviceIds = DeviceThread::Devices;

// One answer, for a caller that may have stopped waiting.
struct Reply {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result> result;  // guarded by mutex

  void answer(Result value) {
    {
      std::lock_guard lock(mutex);
      result = std::move(value);
    }
    ready.notify_all();
  }
};

struct Request {
  std::shared_ptr<Reply> reply;
  DeviceIds ids;
};

// The server's main loop polls through this. While holding with a tick
// ahead, only the engine's wake can end the sleep before it; at the tick,
// everything the server sent meanwhile is taken at once. The microphone's
// fragment, the speakers' request and the server's answers to what was
// written come at their own moments within each 10 ms: one wake-up for them
// all instead of one each.
struct Ticker {
  enum class Woke { no, tick, news };  // no: the poll slept for nothing of the server's

  int wake_fd = -1;
  bool holding = false;
  std::optional<Clock::time_point> next;
  Woke woke = Woke::no;  // by the last poll

  static int poll(pollfd* fds, unsigned long count, int timeout_ms, void* self) {
    auto& ticker = *static_cast<Ticker*>(self);
    if (timeout_ms == 0) return ::poll(fds, count, 0);
    const auto start = Clock::now();
    // Without the engine's wake, nothing could end the sleep early.
    if (!ticker.holding || !ticker.next || *ticker.next <= start || ticker.wake_fd < 0) {
      ticker.woke = Woke::news;
      return ::poll(fds, count, timeout_ms);
    }
    auto until = *ticker.next;
    if (timeout_ms > 0) until = std::min(until, start + std::chrono::milliseconds(timeout_ms));
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - start).count();
    const timespec span{.tv_sec = left / 1'000'000'000, .tv_nsec = left % 1'000'000'000};
    pollfd wake{.fd = ticker.wake_fd, .events = POLLIN, .revents = 0};
    const int woken = ::ppoll(&wake, 1, &span, nullptr);
    const int ready = ::poll(fds, count, 0);
    if (woken != 0 || ready != 0) {
      if (woken == 0 && ready > 0 && until == *ticker.next) ticker.woke = Woke::tick;
      return ready;
    }
    // Too early: wait for the news as without a tick.
    int rest = -1;
    if (timeout_ms > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      rest = std::max(0, timeout_ms - static_cast<int>(spent));
    }
    ticker.woke = Woke::news;
    return ::poll(fds, count, rest);
  }

  // After a turn that wrote to the speakers: the next tick.
  void follow(Clock::time_point now) {
    if (woke == Woke::tick) next = *next + kTick - kTickStep;
    if (woke == Woke::news) next = now + kTick + kTickMargin;
    // A turn that did not poll goes on with what the last one found.
  }
};

}  // namespace

struct DeviceThread::Requests {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Request> queue;    // guarded by mutex
  bool closed = false;          // guarded by mutex
  std::optional<DeviceIds> current;  // guarded by mutex: the thread's last request
  std::atomic<std::uint64_t> turns{0};  // the thread's wake-ups in the server's loop
  std::atomic<bool> resting{false};
  // Watched by the server's loop the thread sleeps in. Unlike the loop's own
  // wake-up, which is lost unless the loop is polling right then, a wake
  // stays pending until the thread looks.
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

  Requests() = default;
  ~Requests() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  Requests(const Requests&) = delete;
  Requests& operator=(const Requests&) = delete;

  // Something may want the devices, or a request came: the thread looks again.
  void wake() const {
    if (wake_fd >= 0) ::eventfd_write(wake_fd, 1);
  }

  bool send(Request request) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      queue.push_back(std::move(request));
    }
    wake();
    arrived.notify_one();
    return true;
  }

  // Requests still waiting are answered: nobody will open their devices.
  void close() {
    std::deque<Request> left;
    {
      std::lock_guard lock(mutex);
      closed = true;
      left.swap(queue);
    }
    wake();
    arrived.notify_all();
    for (auto& request : left) request.reply->answer(std::unexpected(device_unavailable("the device thread ended")));
  }

  // Without the wake, nothing could end a rest.
  bool can_rest() const { return wake_fd >= 0; }
  // From now on `wake` wakes `loop`; the loop frees what this adds.
  void watched_by(pa_mainloop* loop) const {
    if (wake_fd < 0) return;
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    const auto drain = [](pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
      eventfd_t count = 0;
      (void)::eventfd_read(fd, &count);
    };
    api->io_new(api, wake_fd, PA_IO_EVENT_INPUT, drain, nullptr);
  }

  struct Next {
    bool closed = false;
    std::optional<Request> request;
  };
  // Zero: only looks.
  Next wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (timeout.count() > 0) arrived.wait_for(lock, timeout, [this] { return closed || !queue.empty(); });
    if (closed) return Next{.closed = true};
    if (queue.empty()) return Next{};
    Next next{.request = std::move(queue.front())};
    queue.pop_front();
    current = next.request->ids;
    return next;
  }
};

namespace {

class Worker {
 public:
  Worker(std::shared_ptr<Engine> engine, std::shared_ptr<DeviceThread::Requests> requests,
         std::shared_ptr<CaptureQueue> capture)
      : engine_(std::move(engine)),
        status_(engine_->status()),
        requests_(std::move(requests)),
        capture_(std::move(capture)) {}

  void run() {
    auto last_reopen = Clock::now();
    while (true) {
      const bool healthy = streams_ && status_.input_ready.load() && status_.output_ready.load();
      // Open and well: sleep in the server's loop; a request wakes it.
      auto next = requests_->wait(healthy ? std::chrono::milliseconds(0) : until_reopen(last_reopen));
      if (next.closed) return;
      if (next.request) {
        // The old devices close before the new ones open, so a failing
        // request leaves none open.
        close_devices();
        last_request_ = next.request->ids;
        const bool opened = open_devices(*last_request_);
        next.request->reply->answer(opened ? Result{} : std::unexpected(device_unavailable("open failed")));
        continue;
      }
      if (healthy) {
        if (!pass(*streams_)) {
          // The reason is not needed: the reopen below is the answer to all.
          status_.input_ready.store(false);
          status_.output_ready.store(false);
          // The rooms' audio goes on decoding on the library's clock meanwhile.
          playout_.reset();
          last_reopen = Clock::now();
        }
        continue;
      }
      if (Clock::now() - last_reopen < kReopenPeriod) continue;
      last_reopen = Clock::now();
      engine_->set_target(std::nullopt);
      close_devices();
      if (last_request_) open_devices(*last_request_);
    }
  }

 private:
  static std::chrono::milliseconds until_reopen(Clock::time_point last_reopen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kReopenPeriod - (Clock::now() - last_reopen));
    return std::max(left, std::chrono::milliseconds(1));
  }

  bool open_devices(const DeviceIds& ids) {
    status_.input_ready.store(false);
    status_.output_ready.store(false);
    status_.dropped_frames.store(0);
    const bool resting = wants_rest();
    // The first claim builds the voice stack's shared context; done once the
    // microphone runs, it would hold up reading it past its small buffer.
    if (!playout_ && !resting) playout_ = rtc::PlayoutClock::claim();
    auto opened = Streams::open(ids.input, ids.output, resting);
    if (!opened) {
      // Held without speakers, the clock would leave every room's audio undecoded.
      playout_.reset();
      return false;
    }
    streams_.emplace(std::move(*opened));
    streams_->watch();
    requests_->watched_by(streams_->connection.loop.get());
    ticker_ = Ticker{.wake_fd = requests_->wake_fd};
    pa_mainloop_set_poll_func(streams_->connection.loop.get(), &Ticker::poll, &ticker_);
    set_resting(resting);
    status_.input_ready.store(true);
    status_.output_ready.store(true);
    return true;
  }

  void close_devices() {
    streams_.reset();
    playout_.reset();
    owed_frames_ = 0;
    ticker_.next.reset();
    set_resting(false);
  }

  bool wants_rest() const { return requests_->can_rest() && !engine_->devices_wanted(); }

  void set_resting(bool resting) {
    resting_ = resting;
    requests_->resting.store(resting);
  }

  // Rests the streams while the engine wants no devices, and wakes them
  // when it does; false when the server refuses.
  bool follow_demand(Streams& streams) {
    const bool rest = wants_rest();
    if (rest == resting_) return true;
    if (rest) {
      // Nothing is captured: the meter falls silent. The rooms' audio, if
      // any, is decoded on the library's clock meanwhile.
      status_.input_peak.store(0);
      status_.capture_level.store(-100.0f);
      playout_.reset();
      owed_frames_ = 0;
      ticker_.next.reset();
    } else if (!playout_) {
      // Before the microphone runs, as on opening.
      playout_ = rtc::PlayoutClock::claim();
    }
    set_resting(rest);
    return streams.rest(rest);
  }

  // One turn: sleeps until the server or the engine has something, then one
  // I/O pass; false on any failure of the server or a stream.
  bool pass(Streams& streams) {
    // One iteration dispatches everything that woke it; one with the loop's
    // own work pending does not poll.
    ticker_.woke = Ticker::Woke::no;
    // Only metered, the microphone's fragments can wait for the speakers'
    // turn; what is transmitted is read as it comes. A press wakes the
    // thread.
    ticker_.holding = !engine_->capture_wanted();
    if (!streams.connection.iterate_blocking() || streams.health->broken) return false;
    requests_->turns.fetch_add(1, std::memory_order_relaxed);
    if (!follow_demand(streams)) return false;
    if (resting_) return true;
    if (streams.health->readable && !capture(streams)) return false;
    if (!streams.health->writable) return true;
    std::size_t written = 0;
    if (!render(streams, written)) return false;
    if (written > 0) ticker_.follow(Clock::now());
    return true;
  }

  bool capture(Streams& streams) {
    pa_stream* stream = streams.capture.get();
    streams.health->readable = false;
    for (int fragment = 0; fragment < kFragmentsPerPass; ++fragment) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) return false;
      if (bytes == 0) break;
      // What this pass leaves is read next turn.
      if (fragment + 1 == kFragmentsPerPass) streams.health->readable = true;
      std::uint32_t peak = 0;
      if (data == nullptr) {
        streams.cutter.hole();
      } else {
        peak = streams.cutter.add(std::span(static_cast<const unsigned char*>(data), bytes), [this](auto frame) {
          if (!hand_over_frame(*engine_, *capture_, frame)) status_.dropped_frames.fetch_add(1);
        });
      }
      if (pa_stream_drop(stream) < 0) return false;
      status_.input_peak.store(peak * 1000 / 32768);
    }
    return true;
  }

  // `written`: the bytes written.
  bool render(Streams& streams, std::size_t& written) {
    pa_stream* stream = streams.playback.get();
    std::size_t writable = pa_stream_writable_size(stream);
    if (writable == static_cast<std::size_t>(-1)) writable = 0;
    // More than one pass writes is written next turn.
    streams.health->writable = writable > kMaxPlaybackBytes;
    writable = std::min(writable, kMaxPlaybackBytes);
    if (writable < 8) return true;
    const std::size_t floats = (writable / sizeof(float)) & ~std::size_t{1};
    pull_playout(floats / 2);
    const std::span out(render_buffer_.data(), floats);
    std::fill(out.begin(), out.end(), 0.0f);
    engine_->render(out);
    if (pa_stream_write(stream, out.data(), out.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
    written = out.size_bytes();
    return true;
  }

  std::shared_ptr<Engine> engine_;
  EngineStatus& status_;
  std::shared_ptr<DeviceThread::Requests> requests_;
  std::shared_ptr<CaptureQueue> capture_;
  // Decodes the rooms' audio for the `frames` about to be played, so that
  // the speakers' clock paces the playout; another engine's device thread
  // in this process may hold the playout clock instead.
  void pull_playout(std::size_t frames) {
    if (!playout_) playout_ = rtc::PlayoutClock::claim();
    if (!playout_) return;
    owed_frames_ += frames;
    for (; owed_frames_ >= kFrameSamples; owed_frames_ -= kFrameSamples) playout_->pull();
  }

  std::optional<Streams> streams_;
  std::unique_ptr<rtc::PlayoutClock> playout_;  // held while the streams are open
  std::size_t owed_frames_ = 0;                 // played and not yet pulled
  bool resting_ = false;                        // the open streams are corked
  Ticker ticker_;                               // the open streams' loop polls through it
  std::optional<DeviceIds> last_request_;  // none before the first request
  std::array<float, kMaxPlaybackBytes / sizeof(float)> render_buffer_{};
};

}  // namespace

struct DeviceThread::Thread {
  std::shared_ptr<Engine> engine;
  std::thread thread;
};

DeviceThread::DeviceThread(std::shared_ptr<Engine> engine, std::shared_ptr<CaptureQueue> capture)
    : requests_(std::make_shared<Requests>()), thread_(std::make_unique<Thread>()) {
  thread_->engine = engine;
  engine->on_devices_wanted([requests = requests_] { requests->wake(); });
  auto worker = std::make_unique<Worker>(std::move(engine), requests_, std::move(capture));
  thread_->thread = std::thread([worker = std::move(worker)] {
    pthread_setname_np(pthread_self(), "audio-device");
    worker->run();
  });
}

DeviceThread::~DeviceThread() {
  thread_->engine->on_devices_wanted({});
  requests_->close();
  if (thread_->thread.joinable()) thread_->thread.join();
}

std::optional<DeviceThread::Devices> DeviceThread::devices() const {
  std::lock_guard lock(requests_->mutex);
  return requests_->current;
}

std::uint64_t DeviceThread::turns() const { return requests_->turns.load(std::memory_order_relaxed); }

bool DeviceThread::resting() const { return requests_->resting.load(); }

std::expected<void, base::Error> DeviceThread::configure(std::optional<std::string> input,
                                                         std::optional<std::string> output) {
  // The thread would wait for itself.
  assert(std::this_thread::get_id() != thread_->thread.get_id());
  thread_->engine->set_target(std::nullopt);
  auto reply = std::make_shared<Reply>();
  if (!requests_->send(Request{reply, DeviceIds{std::move(input), std::move(output)}})) {
    return std::unexpected(device_unavailable("the device thread ended"));
  }
  std::unique_lock lock(reply->mutex);
  if (!reply->ready.wait_for(lock, kConfigureTimeout, [&] { return reply->result.has_value(); })) {
    return std::unexpected(device_unavailable("the device thread did not answer within 10 s"));
  }
  return std::move(*reply->result);
}

}  // namespace zorvel::audio_engine::pulse

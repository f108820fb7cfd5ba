// The device thread. Each turn: one I/O pass over the open streams (pump the
// main loop, cut the microphone into frames, fill the speakers), then a wait
// of at most 3 ms for a request. A failure only drops the ready flags; every
// 2 s the thread then drops the broken streams and reopens the last
// requested devices, until that succeeds.

#include <algorithm>
#include <array>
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
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/pulse.h"

namespace zorvel::audio_engine::pulse {
namespace {

// Playback samples are written as they lie in memory.
static_assert(std::endian::native == std::endian::little, "float samples are written in host order");

using Clock = std::chrono::steady_clock;
constexpr auto kRequestWait = std::chrono::milliseconds(3);
constexpr auto kReopenPeriod = std::chrono::seconds(2);
constexpr auto kConfigureTimeout = std::chrono::seconds(10);
constexpr int kPumpIterations = 64;
constexpr int kFragmentsPerPass = 16;

using Result = std::expected<void, base::Error>;

struct DeviceIds {
  std::optional<std::string> input;
  std::optional<std::string> output;
};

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

}  // namespace

struct DeviceThread::Requests {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Request> queue;  // guarded by mutex
  bool closed = false;        // guarded by mutex

  bool send(Request request) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      queue.push_back(std::move(request));
    }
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
    arrived.notify_all();
    for (auto& request : left) request.reply->answer(std::unexpected(device_unavailable("the device thread ended")));
  }

  struct Next {
    bool closed = false;
    std::optional<Request> request;
  };
  Next wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, timeout, [this] { return closed || !queue.empty(); });
    if (closed) return Next{.closed = true};
    if (queue.empty()) return Next{};
    Next next{.request = std::move(queue.front())};
    queue.pop_front();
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
      if (streams_ && !pass(*streams_)) {
        // The reason is not needed: the reopen below is the answer to all.
        status_.input_ready.store(false);
        status_.output_ready.store(false);
      }

      auto next = requests_->wait(kRequestWait);
      if (next.closed) return;
      if (!next.request) {
        if ((status_.input_ready.load() && status_.output_ready.load()) || Clock::now() - last_reopen < kReopenPeriod) {
          continue;
        }
        last_reopen = Clock::now();
        engine_->set_target(std::nullopt);
        streams_.reset();
        if (last_request_) open_devices(*last_request_);
        continue;
      }

      // The old devices close before the new ones open, so a failing
      // request leaves none open.
      streams_.reset();
      last_request_ = next.request->ids;
      const bool opened = open_devices(*last_request_);
      next.request->reply->answer(opened ? Result{} : std::unexpected(device_unavailable("open failed")));
    }
  }

 private:
  bool open_devices(const DeviceIds& ids) {
    status_.input_ready.store(false);
    status_.output_ready.store(false);
    status_.dropped_frames.store(0);
    auto opened = Streams::open(ids.input, ids.output);
    if (!opened) return false;
    streams_.emplace(std::move(*opened));
    status_.input_ready.store(true);
    status_.output_ready.store(true);
    return true;
  }

  // One I/O pass; false on any failure of the server or a stream.
  bool pass(Streams& streams) {
    for (int i = 0; i < kPumpIterations; ++i) {
      int dispatched = 0;
      if (!streams.connection.iterate(&dispatched)) return false;
      if (dispatched == 0) break;
    }
    if (pa_context_get_state(streams.connection.context.get()) != PA_CONTEXT_READY ||
        pa_stream_get_state(streams.capture.get()) != PA_STREAM_READY ||
        pa_stream_get_state(streams.playback.get()) != PA_STREAM_READY) {
      return false;
    }
    return capture(streams) && render(streams);
  }

  bool capture(Streams& streams) {
    pa_stream* stream = streams.capture.get();
    for (int fragment = 0; fragment < kFragmentsPerPass; ++fragment) {
      const std::size_t readable = pa_stream_readable_size(stream);
      if (readable == static_cast<std::size_t>(-1) || readable == 0) break;
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) return false;
      if (bytes == 0) break;
      std::uint32_t peak = 0;
      if (data == nullptr) {
        streams.cutter.hole();
      } else {
        peak = streams.cutter.add(std::span(static_cast<const unsigned char*>(data), bytes), [this](auto frame) {
          if (!capture_->try_push(frame)) status_.dropped_frames.fetch_add(1);
        });
      }
      if (pa_stream_drop(stream) < 0) return false;
      status_.input_peak.store(peak * 1000 / 32768);
    }
    return true;
  }

  bool render(Streams& streams) {
    pa_stream* stream = streams.playback.get();
    std::size_t writable = pa_stream_writable_size(stream);
    if (writable == static_cast<std::size_t>(-1)) writable = 0;
    writable = std::min(writable, kMaxPlaybackBytes);
    if (writable < 8) return true;
    const std::size_t floats = (writable / sizeof(float)) & ~std::size_t{1};
    const std::span out(render_buffer_.data(), floats);
    std::fill(out.begin(), out.end(), 0.0f);
    engine_->render(out);
    return pa_stream_write(stream, out.data(), out.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) >= 0;
  }

  std::shared_ptr<Engine> engine_;
  EngineStatus& status_;
  std::shared_ptr<DeviceThread::Requests> requests_;
  std::shared_ptr<CaptureQueue> capture_;
  std::optional<Streams> streams_;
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
  auto worker = std::make_unique<Worker>(std::move(engine), requests_, std::move(capture));
  thread_->thread = std::thread([worker = std::move(worker)] { worker->run(); });
}

DeviceThread::~DeviceThread() {
  requests_->close();
  if (thread_->thread.joinable()) thread_->thread.join();
}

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

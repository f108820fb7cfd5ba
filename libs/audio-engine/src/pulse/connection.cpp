#include "pulse/connection.h"

#include <algorithm>
#include <thread>

#include "zorvel/audio-engine/pulse.h"

namespace zorvel::audio_engine::pulse {
namespace {

using Clock = std::chrono::steady_clock;

struct OperationRelease {
  void operator()(pa_operation* operation) const {
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
};
using Operation = std::unique_ptr<pa_operation, OperationRelease>;

std::string library_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

bool stream_broken(pa_stream_state_t state) { return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED; }

void on_sink(pa_context*, const pa_sink_info* info, int end, void* list) {
  if (end != 0 || info == nullptr || info->name == nullptr) return;
  static_cast<std::vector<AudioDevice>*>(list)->push_back(device_entry(info->name, info->description, false));
}

void on_source(pa_context*, const pa_source_info* info, int end, void* list) {
  if (end != 0 || info == nullptr || info->name == nullptr) return;
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // what a speaker plays, not a microphone
  static_cast<std::vector<AudioDevice>*>(list)->push_back(device_entry(info->name, info->description, true));
}

}  // namespace

base::Error server_unavailable(std::string message) { return {"audio_server_unavailable", std::move(message)}; }
base::Error server_disconnected(std::string message) { return {"audio_server_disconnected", std::move(message)}; }
base::Error device_unavailable(std::string message) { return {"audio_device_unavailable", std::move(message)}; }

bool Connection::iterate(int* dispatched) {
  const int result = pa_mainloop_iterate(loop.get(), 0, nullptr);
  if (dispatched != nullptr) *dispatched = std::max(result, 0);
  return result >= 0;
}

bool Connection::iterate_blocking() { return pa_mainloop_iterate(loop.get(), 1, nullptr) >= 0; }

std::expected<Connection, base::Error> connect() {
  Connection connection;
  connection.loop.reset(pa_mainloop_new());
  if (!connection.loop) return std::unexpected(server_unavailable("no main loop"));
  connection.context.reset(pa_context_new(pa_mainloop_get_api(connection.loop.get()), kClientName));
  if (!connection.context) return std::unexpected(server_unavailable("no context"));
  pa_context* context = connection.context.get();
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(server_unavailable(library_error(context)));
  }
  const auto deadline = Clock::now() + kStepDeadline;
  while (true) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) return connection;
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      return std::unexpected(server_unavailable(library_error(context)));
    }
    if (Clock::now() > deadline) return std::unexpected(server_unavailable("the server did not answer within 3 s"));
    if (!connection.iterate()) return std::unexpected(server_disconnected("main loop failed while connecting"));
    std::this_thread::sleep_for(kStepSleep);
  }
}

std::expected<Streams, base::Error> Streams::open(std::optional<std::string_view> input,
                                                  std::optional<std::string_view> output, bool resting) {
  const auto input_name = device_name(input);
  if (!input_name) return std::unexpected(input_name.error());
  const auto output_name = device_name(output);
  if (!output_name) return std::unexpected(output_name.error());

  auto connection = connect();
  if (!connection) return std::unexpected(std::move(connection.error()));
  Streams streams{.connection = std::move(*connection)};
  pa_context* context = streams.connection.context.get();
  streams.capture.reset(pa_stream_new(context, kCaptureStreamName, &kCaptureSpec, nullptr));
  streams.playback.reset(pa_stream_new(context, kPlaybackStreamName, &kPlaybackSpec, nullptr));
  if (!streams.capture || !streams.playback) return std::unexpected(device_unavailable(library_error(context)));

  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (resting ? PA_STREAM_START_CORKED : 0));
  if (pa_stream_connect_record(streams.capture.get(), *input_name ? (*input_name)->c_str() : nullptr, &kCaptureAttr,
                               flags) < 0) {
    return std::unexpected(device_unavailable(library_error(context)));
  }
  if (pa_stream_connect_playback(streams.playback.get(), *output_name ? (*output_name)->c_str() : nullptr,
                                 &kPlaybackAttr, flags, nullptr, nullptr) < 0) {
    return std::unexpected(device_unavailable(library_error(context)));
  }

  const auto deadline = Clock::now() + kStepDeadline;
  while (true) {
    const pa_stream_state_t capture = pa_stream_get_state(streams.capture.get());
    const pa_stream_state_t playback = pa_stream_get_state(streams.playback.get());
    if (capture == PA_STREAM_READY && playback == PA_STREAM_READY) return streams;
    if (stream_broken(capture) || stream_broken(playback)) {
      return std::unexpected(device_unavailable(library_error(context)));
    }
    if (Clock::now() > deadline) return std::unexpected(device_unavailable("the streams were not ready within 3 s"));
    if (!streams.connection.iterate()) {
      return std::unexpected(server_disconnected("main loop failed while opening the streams"));
    }
    std::this_thread::sleep_for(kStepSleep);
  }
}

void Streams::watch() {
  pa_context_set_state_callback(
      connection.context.get(),
      [](pa_context* context, void* health) {
        if (pa_context_get_state(context) != PA_CONTEXT_READY) static_cast<Health*>(health)->broken = true;
      },
      health.get());
  for (pa_stream* stream : {capture.get(), playback.get()}) {
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* s, void* health) {
          if (pa_stream_get_state(s) != PA_STREAM_READY) static_cast<Health*>(health)->broken = true;
        },
        health.get());
  }
  pa_stream_set_read_callback(
      capture.get(), [](pa_stream*, std::size_t, void* health) { static_cast<Health*>(health)->readable = true; },
      health.get());
  pa_stream_set_write_callback(
      playback.get(), [](pa_stream*, std::size_t, void* health) { static_cast<Health*>(health)->writable = true; },
      health.get());
}

bool Streams::rest(bool resting) {
  // Operations are answered in order; nothing waits for their answers.
  const auto sent = [](pa_operation* operation) {
    if (operation == nullptr) return false;
    pa_operation_unref(operation);
    return true;
  };
  if (resting) {
    return sent(pa_stream_cork(capture.get(), 1, nullptr, nullptr)) &&
           sent(pa_stream_cork(playback.get(), 1, nullptr, nullptr)) &&
           sent(pa_stream_flush(playback.get(), nullptr, nullptr));
  }
  // What came in before the cork took hold is long past.
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_peek(capture.get(), &data, &bytes) == 0 && bytes > 0) {
    if (pa_stream_drop(capture.get()) < 0) return false;
  }
  cutter.hole();
  health->readable = true;
  health->writable = true;
  return sent(pa_stream_cork(capture.get(), 0, nullptr, nullptr)) &&
         sent(pa_stream_cork(playback.get(), 0, nullptr, nullptr));
}

AudioDevice device_entry(const char* name, const char* description, bool input) {
  const bool described = description != nullptr && description[0] != '\0';
  return AudioDevice{.id = std::string("pulse:") + name, .name = described ? description : name, .input = input};
}

void sort_devices(std::vector<AudioDevice>& devices) {
  std::stable_sort(devices.begin(), devices.end(), [](const AudioDevice& a, const AudioDevice& b) {
    if (a.name != b.name) return a.name < b.name;
    return !a.input && b.input;
  });
}

std::expected<std::optional<std::string>, base::Error> device_name(std::optional<std::string_view> id) {
  if (!id || id->empty() || *id == "pulse" || *id == "default" || *id == "pipewire") {
    return std::optional<std::string>();
  }
  constexpr std::string_view prefix = "pulse:";
  if (id->size() > prefix.size() && id->starts_with(prefix)) {
    return std::optional<std::string>(std::string(id->substr(prefix.size())));
  }
  return std::unexpected(device_unavailable("no such device id"));
}

std::expected<std::vector<AudioDevice>, base::Error> devices() {
  auto connection = connect();
  if (!connection) return std::unexpected(std::move(connection.error()));
  pa_context* context = connection->context.get();

  std::vector<AudioDevice> list;
  // Both lists are asked for at once; `list` outlives the operations, which
  // are cancelled before it on every way out.
  const Operation sinks(pa_context_get_sink_info_list(context, on_sink, &list));
  const Operation sources(pa_context_get_source_info_list(context, on_source, &list));
  if (!sinks || !sources) return std::unexpected(device_unavailable(library_error(context)));

  const auto deadline = Clock::now() + kStepDeadline;
  while (pa_operation_get_state(sinks.get()) == PA_OPERATION_RUNNING ||
         pa_operation_get_state(sources.get()) == PA_OPERATION_RUNNING) {
    if (Clock::now() > deadline || pa_context_get_state(context) != PA_CONTEXT_READY) {
      return std::unexpected(device_unavailable("the device list was not complete within 3 s"));
    }
    if (!connection->iterate()) return std::unexpected(server_disconnected("main loop failed while listing"));
    std::this_thread::sleep_for(kStepSleep);
  }
  sort_devices(list);
  return list;
}

}  // namespace zorvel::audio_engine::pulse

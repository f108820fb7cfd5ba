// The capture task: one pass per 10 ms frame. Engine locks are short and
// taken one at a time; none is held, and the engine is not kept, while a
// room takes the frames (which never waits).

#include <optional>

#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/voice_activation.h"

namespace zorvel::audio_engine {

bool hand_over_frame(Engine& engine, CaptureQueue& queue, std::span<const std::int16_t, kFrameSamples> frame) {
  if (engine.capture_wanted()) return queue.try_push(frame);
  engine.status().capture_level.store(frame_level(frame));
  engine.status().capture_active.store(true);
  return true;
}

asio::awaitable<void> run_capture(std::weak_ptr<Engine> weak, std::shared_ptr<CaptureQueue> queue,
                                  SourceLookup sources, std::unique_ptr<NoiseSuppressor> suppressor) {
  CaptureProcessor processor(std::move(suppressor));
  VoiceActivation activation;
  PreRoll pre_roll;
  Engine::Target last_voice_target;
  CaptureQueue::Frame frame;
  if (const auto engine = weak.lock()) engine->on_capture_wanted([queue] { queue->nudge(); });

  while (true) {
    bool wanted = false;
    {
      const auto engine = weak.lock();
      if (!engine) co_return;
      wanted = engine->capture_wanted();
    }
    // Unwanted, no frame comes here: the wait ends when capture is wanted.
    const auto received = co_await queue->receive(frame, wanted ? kCaptureTimeout : kIdleCaptureWait);
    if (received == CaptureQueue::Received::closed) co_return;
    if (received == CaptureQueue::Received::nudged) continue;
    if (received == CaptureQueue::Received::timeout) {
      // Devices closed or lost: nothing is heard, so nothing is transmitted.
      // Unwanted frames stay with the device thread, which meters them.
      const auto engine = weak.lock();
      if (!engine) co_return;
      if (engine->capture_wanted()) engine->capture_idle();
      pre_roll.clear();
      continue;
    }

    std::shared_ptr<CaptureSource> source;
    bool start_burst = false;
    {
      const auto engine = weak.lock();
      if (!engine) co_return;
      const Engine::Target voice_target = engine->voice_target();
      if (voice_target != last_voice_target) {
        last_voice_target = voice_target;
        activation.reset();
        pre_roll.clear();
      }

      const Dsp dsp = engine->dsp();
      const auto result = processor.process(frame, dsp, voice_target.has_value());
      engine->status().capture_level.store(result.level);
      engine->status().capture_active.store(true);
      if (engine->monitoring()) engine->push_monitor(frame);

      const bool voice_active =
          activation.observe(is_voiced(result.probability, result.level, dsp.voice_activation_threshold_db));
      const auto gate = engine->gate_frame(voice_active ? voice_target : std::nullopt);
      if (engine->muted()) continue;
      if (gate.target && sources) source = sources(*gate.target);
      if (!source) {
        // Held while voice activation waits, so a transmission it starts
        // begins 100 ms before the voice was recognised.
        if (voice_target) {
          pre_roll.push(frame);
        } else {
          pre_roll.clear();
        }
        continue;
      }
      start_burst = gate.start_burst;
    }

    if (start_burst) {
      for (std::size_t i = 0; i < pre_roll.size(); ++i) source->capture_lead_in(pre_roll[i]);
    }
    pre_roll.clear();
    source->capture_frame(frame);
  }
}

}  // namespace zorvel::audio_engine

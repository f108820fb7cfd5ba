#include "zorvel/audio-engine/capture.h"

#include <algorithm>
#include <cmath>

namespace zorvel::audio_engine {
namespace {

constexpr double kAgcMinimumRms = 300.0;
constexpr double kAgcPeakTarget = 29'000.0;
constexpr double kAgcRmsTarget = 6'000.0;
constexpr float kAgcStepDown = 0.35f;
constexpr float kAgcStepUp = 0.04f;
constexpr float kKnee = 0.9f;
constexpr float kKneeWidth = 0.07f;

float manual_gain(const Dsp& dsp) { return std::isfinite(dsp.gain) ? std::clamp(dsp.gain, 0.0f, 3.0f) : 1.0f; }

std::int16_t to_sample(float v) {
  float a = std::fabs(v);
  if (a > kKnee) a = kKnee + kKneeWidth * (1.0f - std::exp(-(a - kKnee) / kKneeWidth));
  const float out = std::round(std::copysign(a, v) * 32767.0f);
  return static_cast<std::int16_t>(std::clamp(out, -32768.0f, 32767.0f));
}

}  // namespace

float frame_level(std::span<const std::int16_t> samples) {
  double sum = 0.0;
  for (const std::int16_t s : samples) {
    const double x = s / 32768.0;
    sum += x * x;
  }
  if (samples.empty() || sum == 0.0) return -100.0f;
  return static_cast<float>(std::clamp(10.0 * std::log10(sum / static_cast<double>(samples.size())), -100.0, 0.0));
}

void VoiceNormalizer::process(const Dsp& dsp, std::span<std::int16_t> samples) {
  const float manual = manual_gain(dsp);
  double peak = 0.0;
  double sum = 0.0;
  for (const std::int16_t s : samples) {
    const double y = static_cast<double>(s) * manual;
    peak = std::max(peak, std::fabs(y));
    sum += y * y;
  }
  const double rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));

  if (!dsp.automatic_gain) {
    gain_ = 1.0f;
  } else if (rms >= kAgcMinimumRms) {
    const double peak_limit = peak > 0.0 ? kAgcPeakTarget / peak : 1.0;
    const auto target = static_cast<float>(std::min(peak_limit, std::clamp(kAgcRmsTarget / rms, 0.5, 6.0)));
    const float rate = gain_ > target ? kAgcStepDown : kAgcStepUp;
    gain_ += (target - gain_) * rate;
  }  // quieter frames hold the gain

  const float scale = manual * gain_ / 32768.0f;
  for (std::int16_t& s : samples) s = to_sample(static_cast<float>(s) * scale);
}

CaptureProcessor::CaptureProcessor(std::unique_ptr<NoiseSuppressor> suppressor) : suppressor_(std::move(suppressor)) {}

CaptureProcessor::Result CaptureProcessor::process(std::span<std::int16_t> frame, const Dsp& dsp, bool voice_wanted) {
  Result result;
  result.level = frame_level(frame);
  if ((dsp.noise_suppression || voice_wanted) && frame.size() == kFrameSamples && suppressor_) {
    std::copy(frame.begin(), frame.end(), floats_.begin());
    result.probability = suppressor_->process(floats_, dsp.noise_suppression);
    if (dsp.noise_suppression) {
      // Clamped, then truncated toward zero.
      for (std::size_t i = 0; i < kFrameSamples; ++i) {
        const float x = floats_[i];
        frame[i] = std::isfinite(x) ? static_cast<std::int16_t>(std::clamp(x, -32768.0f, 32767.0f)) : 0;
      }
    }
  }
  normalizer_.process(dsp, frame);
  return result;
}

}  // namespace zorvel::audio_engine

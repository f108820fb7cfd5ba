#pragma once
// A fixed-capacity queue of float samples in one ring buffer, allocated once.
// The loops of the render path work on its contiguous segments.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>

namespace zorvel::audio_engine {

class SampleQueue {
 public:
  explicit SampleQueue(std::size_t capacity)
      : data_(std::make_unique<float[]>(capacity)), capacity_(capacity) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The i-th queued sample, 0 being the oldest.
  float operator[](std::size_t i) const {
    assert(i < size_);
    return data_[wrap(head_ + i)];
  }

  // Appends 16-bit samples as floats in -1..1; they must fit.
  void append(std::span<const std::int16_t> samples) {
    assert(samples.size() <= capacity_ - size_);
    const std::size_t tail = wrap(head_ + size_);
    const std::size_t first = std::min(samples.size(), capacity_ - tail);
    convert(samples.first(first), data_.get() + tail);
    convert(samples.subspan(first), data_.get());
    size_ += samples.size();
  }

  void pop_front(std::size_t count) {
    count = std::min(count, size_);
    head_ = wrap(head_ + count);
    size_ -= count;
  }

  // Largest magnitude among the first `count` samples.
  float peak(std::size_t count) const {
    count = std::min(count, size_);
    const std::size_t first = std::min(count, capacity_ - head_);
    return std::max(peak_of(data_.get() + head_, first), peak_of(data_.get(), count - first));
  }

  // Reads `frames` values starting at `position` (0 <= position < 1, between
  // the first two samples), `ratio` samples apart, by linear interpolation,
  // and hands each to `sink(frame, value)`. Samples passed over are consumed;
  // the last sample repeats when no second one is left, and silence follows
  // once the queue is empty.
  template <typename Sink>
  void read(double& position, double ratio, std::size_t frames, Sink&& sink) {
    // Each frame's read point is computed from the start rather than by
    // stepping, so that frames do not wait on one another.
    const float* data = data_.get();
    const double start = position;
    if (frames == 0) return;
    const auto last = static_cast<std::size_t>(start + static_cast<double>(frames - 1) * ratio) + 1;
    if (last < size_ && head_ + last < capacity_) {
      // The usual case: every sample read is queued, in one run of memory.
      // Signed counters convert to and from double in one instruction each.
      const float* run = data + head_;
      const auto count = static_cast<std::int64_t>(frames);
      for (std::int64_t f = 0; f < count; ++f) {
        const double at = start + static_cast<double>(f) * ratio;
        const auto index = static_cast<std::int64_t>(at);
        const float a = run[index];
        const float b = run[index + 1];
        sink(static_cast<std::size_t>(f), static_cast<float>(a + (at - static_cast<double>(index)) * (b - a)));
      }
    } else {
      read_near_the_end(start, ratio, frames, sink);
    }
    const double end = start + static_cast<double>(frames) * ratio;
    const auto passed = static_cast<std::size_t>(end);
    pop_front(passed);
    position = end - static_cast<double>(passed);
  }

 private:
  // The same reads where the queue runs out or wraps around.
  template <typename Sink>
  void read_near_the_end(double start, double ratio, std::size_t frames, Sink& sink) const {
    const float* data = data_.get();
    for (std::size_t f = 0; f < frames; ++f) {
      const double at = start + static_cast<double>(f) * ratio;
      const auto index = static_cast<std::size_t>(at);
      float s = 0.0f;
      if (index < size_) {
        const float a = data[wrap(head_ + index)];
        const float b = index + 1 < size_ ? data[wrap(head_ + index + 1)] : a;
        s = static_cast<float>(a + (at - static_cast<double>(index)) * (b - a));
      }
      sink(f, s);
    }
  }

  static void convert(std::span<const std::int16_t> samples, float* out) {
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
  }

  static float peak_of(const float* samples, std::size_t count) {
    // Several running maxima keep the loop from waiting on one.
    float peaks[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      for (std::size_t k = 0; k < 8; ++k) peaks[k] = std::max(peaks[k], std::abs(samples[i + k]));
    }
    for (; i < count; ++i) peaks[0] = std::max(peaks[0], std::abs(samples[i]));
    return *std::max_element(std::begin(peaks), std::end(peaks));
  }
  std::size_t wrap(std::size_t index) const { return index >= capacity_ ? index - capacity_ : index; }

  std::unique_ptr<float[]> data_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zorvel::audio_engine

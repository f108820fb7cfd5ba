#pragma once
// A fixed-capacity queue of float samples in one ring buffer, allocated once.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <memory>

namespace zorvel::audio_engine {

class SampleQueue {
 public:
  explicit SampleQueue(std::size_t capacity)
      : data_(std::make_unique<float[]>(capacity)), capacity_(capacity) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }

  // The i-th queued sample, 0 being the oldest.
  float operator[](std::size_t i) const {
    assert(i < size_);
    return data_[wrap(head_ + i)];
  }

  void push_back(float sample) {
    assert(size_ < capacity_);
    data_[wrap(head_ + size_)] = sample;
    ++size_;
  }

  void pop_front(std::size_t count = 1) {
    count = std::min(count, size_);
    head_ = wrap(head_ + count);
    size_ -= count;
  }

  // Largest magnitude among the first `count` samples.
  float peak(std::size_t count) const {
    count = std::min(count, size_);
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(data_[wrap(head_ + i)]));
    return peak;
  }

 private:
  std::size_t wrap(std::size_t index) const { return index >= capacity_ ? index - capacity_ : index; }

  std::unique_ptr<float[]> data_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zorvel::audio_engine

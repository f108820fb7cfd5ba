// Where forwarded frames go in time: the relay's line (FeedCursor) and a
// sender's choice of frames (ForwardSchedule), driven here by a stand-in for
// a sender's encoder that hands over one frame per 10 ms chunk it is fed.
#include <deque>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "forward_timing.h"

namespace zorvel::media_double {
namespace {

struct In {
  std::uint32_t timestamp;
  int samples = 960;
};

struct Sent {
  std::uint32_t timestamp;
  int id;
};

// One relay and one sender. The sender's encoder hands its frames over at
// once, except for the received frames in `late`: those it hands over only
// after the next frame has been fed (a busy encoder thread).
class Line {
 public:
  Line(std::uint32_t sender_clock, std::set<int> late) : clock_(sender_clock), late_(std::move(late)) {}

  void receive(const In& in, int id) {
    const std::uint8_t byte = static_cast<std::uint8_t>(id);
    const auto placed = cursor_.place(in.timestamp, in.samples);
    if (!placed.forward) return;
    const std::int64_t fed_end = cursor_.end();
    const std::int64_t chunks = (schedule_.synced() ? placed.gap_chunks : 0) + placed.frame_chunks;
    hand_over(fed_end);  // what was held back
    schedule_.push(placed.position, {&byte, 1}, 0);
    for (std::int64_t i = 0; i < chunks; ++i) {
      pending_.push_back(clock_);
      clock_ += static_cast<std::uint32_t>(kChunkSamples);
    }
    if (!late_.contains(id)) hand_over(fed_end);
  }
  void finish() { hand_over(cursor_.end()); }

  std::vector<Sent> sent;

 private:
  void hand_over(std::int64_t fed_end) {
    for (const auto timestamp : pending_) {
      if (const auto* f = schedule_.take(timestamp, fed_end)) sent.push_back({timestamp, f->bytes[0]});
    }
    pending_.clear();
  }

  FeedCursor cursor_;
  ForwardSchedule schedule_;
  std::uint32_t clock_;
  std::set<int> late_;
  std::deque<std::uint32_t> pending_;
};

std::vector<In> steady(std::uint32_t start, int count, int samples) {
  std::vector<In> frames;
  for (int i = 0; i < count; ++i) frames.push_back({start + static_cast<std::uint32_t>(i * samples), samples});
  return frames;
}

TEST(ForwardTiming, SendersKeepThePublishersTiming) {
  auto with_gap = steady(1000, 5, 960);
  for (auto f : steady(1000 + 5 * 960 + 19'200, 5, 960)) with_gap.push_back(f);  // 400 ms of nothing sent
  auto repeated = steady(1000, 6, 960);
  repeated.insert(repeated.begin() + 3, repeated[2]);                        // a repeat
  repeated.insert(repeated.begin() + 5, In{repeated[4].timestamp - 960});  // out of order
  auto paused = steady(1000, 3, 960);
  for (auto f : steady(1000 + 3 * 960 + 10 * 48'000, 3, 960)) paused.push_back(f);  // ten seconds
  const struct {
    const char* what;
    std::vector<In> frames;
    std::uint32_t sender_clock;
    std::set<int> late;
    std::vector<int> forwarded;    // indices into frames
    std::vector<std::int64_t> steps;  // between the forwarded frames' sender timestamps
  } cases[] = {
      {"20 ms frames", steady(1000, 6, 960), 5000, {}, {1, 2, 3, 4, 5}, {960, 960, 960, 960}},
      {"a gap keeps its length", with_gap, 5000, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {960, 960, 960, 960 + 19'200, 960, 960, 960, 960}},
      {"60 ms frames", steady(1000, 4, 2880), 5000, {}, {1, 2, 3}, {2880, 2880}},
      {"10 ms frames", steady(1000, 5, 480), 5000, {}, {1, 2, 3, 4}, {480, 480, 480}},
      {"repeats and late frames are dropped", repeated, 5000, {}, {1, 2, 4, 6, 7}, {960, 960, 960, 960}},
      {"a long pause is not filled", paused, 5000, {}, {1, 2, 3, 4, 5}, {960, 960, 960, 960}},
      {"both clocks wrap around", steady(0xFFFFF000u, 6, 960), 0xFFFFFC00u, {}, {1, 2, 3, 4, 5},
       {960, 960, 960, 960}},
      {"an encoder now and then a frame behind", with_gap, 5000, {2, 3, 6}, {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {960, 960, 960, 960 + 19'200, 960, 960, 960, 960}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Line line(c.sender_clock, c.late);
    for (std::size_t i = 0; i < c.frames.size(); ++i) line.receive(c.frames[i], static_cast<int>(i));
    line.finish();
    std::vector<int> ids;
    std::vector<std::int64_t> steps;
    for (std::size_t i = 0; i < line.sent.size(); ++i) {
      ids.push_back(line.sent[i].id);
      if (i > 0) steps.push_back(static_cast<std::uint32_t>(line.sent[i].timestamp - line.sent[i - 1].timestamp));
    }
    EXPECT_EQ(ids, c.forwarded);
    EXPECT_EQ(steps, c.steps);
  }
}

TEST(ForwardTiming, ScheduleDropsTheOldestWhenFull) {
  ForwardSchedule schedule;
  const std::uint8_t byte = 1;
  // Before the sender's encoder runs, what overflows is not late.
  for (std::size_t i = 0; i < ForwardSchedule::kCapacity + 2; ++i) schedule.push(0, {&byte, 1}, 0);
  EXPECT_EQ(schedule.stale(), 0u);
  ASSERT_EQ(schedule.take(0, 480), nullptr);  // learns the clock
  for (std::size_t i = 0; i < ForwardSchedule::kCapacity + 3; ++i) schedule.push(480 * (i + 1), {&byte, 1}, 0);
  EXPECT_EQ(schedule.stale(), 3u);
  const std::vector<std::uint8_t> huge(ForwardSchedule::kMaxPayload + 1);
  EXPECT_FALSE(schedule.push(0, huge, 0));
}

TEST(ForwardTiming, OpusPacketLengths) {
  const struct {
    std::vector<std::uint8_t> packet;
    int samples;
  } cases[] = {
      {{0x78}, 960},             // hybrid fullband 20 ms, one frame
      {{0x08}, 960},             // SILK narrowband 20 ms
      {{0x18}, 2880},            // SILK narrowband 60 ms
      {{0xf8}, 960},             // CELT fullband 20 ms
      {{0xe0}, 120},             // CELT fullband 2.5 ms
      {{0xf9}, 1920},            // two CELT 20 ms frames
      {{0xfb, 0x03}, 2880},      // three CELT 20 ms frames, counted
      {{0xfb, 0x07}, 0},         // seven of them: over 120 ms
      {{0xfb}, 0},               // count missing
      {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(opus_packet_samples(c.packet), c.samples) << int(c.packet.empty() ? -1 : c.packet[0]);
}

TEST(ForwardTiming, RedPacketsGoOnAsTheirPrimaryBlock) {
  using Bytes = std::vector<std::uint8_t>;
  const struct {
    const char* what;
    Bytes packet;
    Bytes primary;
  } cases[] = {
      {"primary only", {0x6f, 1, 2, 3}, {1, 2, 3}},
      // F=1 PT 111, timestamp offset 960, length 2; then the primary's header.
      {"one redundant block", {0xef, 0x0f, 0x00, 0x02, 0x6f, 9, 9, 1, 2}, {1, 2}},
      {"two redundant blocks", {0xef, 0x1e, 0x00, 0x01, 0xef, 0x0f, 0x00, 0x01, 0x6f, 8, 9, 1}, {1}},
      {"header cut short", {0xef, 0x0f, 0x00}, {}},
      {"block longer than the packet", {0xef, 0x0f, 0x00, 0x09, 0x6f, 9}, {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    const auto primary = red_primary(c.packet);
    EXPECT_EQ(Bytes(primary.begin(), primary.end()), c.primary) << c.what;
  }
}

}  // namespace
}  // namespace zorvel::media_double

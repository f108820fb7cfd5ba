// Two peer connections in one process, wired directly: the libwebrtc stack as
// the room uses it (Opus factories, the pulling device, the native source and
// stream), without signalling.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>

#include "audio_internal.h"
#include "peer_transport.h"
#include "tone.h"
#include "webrtc_context.h"

namespace zorvel::rtc {
namespace {

using internal::PeerTransport;
using internal::RtcContext;

template <class F>
auto on_io(F f) {
  std::promise<decltype(f())> promise;
  auto future = promise.get_future();
  boost::asio::post(RtcContext::get().io(), [&] { promise.set_value(f()); });
  return future.get();
}

struct Pair {
  std::shared_ptr<PeerTransport> sender;
  std::shared_ptr<PeerTransport> receiver;
  std::promise<::rtc::scoped_refptr<webrtc::RtpTransceiverInterface>> track;
};

std::unique_ptr<Pair> connect_pair(const LocalAudioTrack& local) {
  auto pair = std::make_unique<Pair>();
  auto* p = pair.get();
  auto ok = on_io([&] {
    auto sender = PeerTransport::create({}, {.on_candidate = [p](std::string c) {
                                                if (p->receiver) p->receiver->add_candidate(c);
                                              }},
                                        RtcContext::get().io());
    auto receiver = PeerTransport::create(
        {},
        {.on_candidate = [p](std::string c) { p->sender->add_candidate(c); },
         .on_track = [p](::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> t) { p->track.set_value(t); }},
        RtcContext::get().io());
    if (!sender || !receiver) return false;
    p->sender = *sender;
    p->receiver = *receiver;
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {"stream"};
    auto transceiver = p->sender->connection()->AddTransceiver(local.impl()->track, init);
    if (!transceiver.ok()) return false;
    p->sender->create_offer(false, [p](Result<std::string> offer) {
      ASSERT_TRUE(offer) << offer.error().message;
      p->receiver->set_remote_description(webrtc::SdpType::kOffer, *offer, [p](Result<void> set) {
        ASSERT_TRUE(set) << set.error().message;
        p->receiver->create_answer([p](Result<std::string> answer) {
          ASSERT_TRUE(answer) << answer.error().message;
          p->sender->set_remote_description(webrtc::SdpType::kAnswer, *answer,
                                            [](Result<void> done) { ASSERT_TRUE(done); });
        });
      });
    });
    return true;
  });
  EXPECT_TRUE(ok);
  return pair;
}

void release(std::unique_ptr<Pair> pair) {
  on_io([&] {
    pair->sender.reset();
    pair->receiver.reset();
    return true;
  });
}

TEST(Loopback, ToneArrivesAsPcmAtTheRequestedRate) {
  NativeAudioSource source({}, 48000, 1, 250);
  auto local = LocalAudioTrack::create("microphone", source);
  auto pair = connect_pair(local);
  auto future = pair->track.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto transceiver = future.get();
  auto remote = internal::make_remote_track(transceiver->receiver()->track(), "TR_test");
  ASSERT_EQ(remote.kind(), TrackKind::audio);

  std::atomic<bool> stop{false};
  std::thread producer([&] {
    testing::Tone tone(440, 8000, 48000);
    while (!stop) {
      auto frame = tone.next(480);
      if (!source.capture_frame_blocking(frame, std::chrono::seconds(2))) break;
    }
  });

  struct Case {
    int rate;
    int channels;
  };
  for (auto c : {Case{48000, 1}, Case{16000, 1}, Case{48000, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz x" << c.channels);
    NativeAudioStream stream(remote, c.rate, c.channels);
    std::vector<int16_t> mono;
    int frames = 0;
    bool audible = false;
    int silent = 0;
    while (frames < 150) {
      auto frame = stream.next_blocking(std::chrono::seconds(5));
      ASSERT_TRUE(frame);
      ASSERT_EQ(frame->sample_rate, c.rate);
      ASSERT_EQ(frame->channels, c.channels);
      ASSERT_EQ(frame->samples_per_channel(), size_t(c.rate / 100));
      // Until the connection is up the stream carries silence.
      audible = audible || testing::rms(frame->samples) > 1000;
      if (!audible) {
        ASSERT_LT(++silent, 1000) << "no sound within 10 s";
        continue;
      }
      // The first half second settles the jitter buffer.
      if (++frames > 50) {
        for (size_t i = 0; i < frame->samples.size(); i += c.channels) mono.push_back(frame->samples[i]);
      }
    }
    EXPECT_GT(testing::tone_share(mono, c.rate, 440), 0.6);
    EXPECT_LT(testing::tone_share(mono, c.rate, 400), 0.2);
    EXPECT_NEAR(testing::block_rms(mono, c.rate), 8000 / std::sqrt(2.0), 1200);
  }
  stop = true;
  producer.join();
  remote.impl()->end();
  release(std::move(pair));
}

TEST(Loopback, StreamOnAnEndedTrackEndsAtOnce) {
  auto remote = internal::make_remote_track(nullptr, "TR_none");
  NativeAudioStream stream(remote, 48000, 1);
  EXPECT_FALSE(stream.next_blocking(std::chrono::seconds(1)));
}

}  // namespace
}  // namespace zorvel::rtc

#include "webrtc_context.h"

#include <pthread.h>

#include <cstdlib>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/create_peerconnection_factory.h"
#include "api/field_trials.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "pull_audio_device.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"

namespace zorvel::rtc::internal {

RtcContext& RtcContext::get() {
  static RtcContext* context = new RtcContext();
  return *context;
}

RtcContext::RtcContext() {
  // libwebrtc logs verbosely by default; keep its errors only.
  ::rtc::LogMessage::LogToDebug(::rtc::LS_ERROR);
  ::rtc::LogMessage::LogTimestamps(false);
  ::rtc::InitializeSSL();
  network_ = ::rtc::Thread::CreateWithSocketServer();
  network_->SetName("rtc-network", nullptr);
  network_->Start();
  worker_ = ::rtc::Thread::Create();
  worker_->SetName("rtc-worker", nullptr);
  worker_->Start();
  signaling_ = ::rtc::Thread::Create();
  signaling_->SetName("rtc-signaling", nullptr);
  signaling_->Start();

  // The packaged builtin codec factories lack Opus; name it explicitly.
  auto device = worker_->BlockingCall([] { return ::rtc::make_ref_counted<PullAudioDevice>(); });
  factory_ = webrtc::CreatePeerConnectionFactory(
      network_.get(), worker_.get(), signaling_.get(), device,
      webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus>(),
      webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>(),
      webrtc::CreateBuiltinVideoEncoderFactory(), webrtc::CreateBuiltinVideoDecoderFactory(),
      nullptr, nullptr, nullptr,
      // Redundant audio (RED) around Opus; each publication chooses whether to send it.
      std::make_unique<webrtc::FieldTrials>("WebRTC-Audio-Red-For-Opus/Enabled/"));

  io_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "rtc-signal");
    auto work = boost::asio::make_work_guard(io_);
    io_.run();
  });
  std::atexit(&RtcContext::stop_at_exit);
}

void RtcContext::stop_at_exit() {
  auto& context = get();
  context.io_.stop();
  if (context.io_thread_.joinable() && context.io_thread_.get_id() != std::this_thread::get_id()) {
    context.io_thread_.join();
  }
}

}  // namespace zorvel::rtc::internal

#include "webrtc_context.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cstdlib>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/call/call_factory_interface.h"
#include "api/field_trials.h"
#include "api/rtc_event_log/rtc_event_log_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "media/engine/webrtc_media_engine.h"
#include "log_folding.h"
#include "low_start_jitter_buffer.h"
#include "playout_mixer.h"
#include "pull_audio_device.h"
#include "rtc_base/logging.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/ssl_adapter.h"
#include "send_on_demand_controller.h"
#include "silence_skipping_encoder.h"

namespace zorvel::rtc::internal {

namespace {

#ifndef ZORVEL_RELEASE_BUILD
// No interface but loopback is up with an address, as on a machine offline.
bool only_loopback() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool other = false;
  for (const ifaddrs* entry = list; entry != nullptr && !other; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    other = (family == AF_INET || family == AF_INET6) && (entry->ifa_flags & IFF_UP) != 0 &&
            (entry->ifa_flags & IFF_LOOPBACK) == 0;
  }
  ::freeifaddrs(list);
  return !other;
}
#endif

// The network thread's waits for its next timer may run up to one audio
// packet's interval late, so that a timer falling due between two received
// packets (transport feedback, ICE checks, reports, all on periods of
// hundreds of ms) runs in the wake-up of the next packet instead of one of
// its own. Nothing on this thread that a packet waits for runs on a timer:
// received packets are handled as they arrive and audio leaves the pacer as
// it is queued.
class CoalescingSocketServer final : public ::rtc::PhysicalSocketServer {
 public:
  static constexpr webrtc::TimeDelta kTimerSlack = webrtc::TimeDelta::Millis(10);

  bool Wait(webrtc::TimeDelta max_wait, bool process_io) override {
    if (process_io && max_wait.IsFinite() && max_wait > webrtc::TimeDelta::Zero()) max_wait += kTimerSlack;
    return PhysicalSocketServer::Wait(max_wait, process_io);
  }
};

}  // namespace

RtcContext& RtcContext::get() {
  static RtcContext* context = new RtcContext();
  return *context;
}

RtcContext::RtcContext() {
  // libwebrtc logs verbosely by default; keep its errors only, each repeated
  // line folded.
  install_folding_log();
  ::rtc::LogMessage::LogTimestamps(false);
  if (std::getenv("ZORVEL_RTC_WEBRTC_LOG")) {
    // All of it, for finding out what ICE did; with the time and thread, by
    // which these lines stand apart from the media double's.
    ::rtc::LogMessage::LogTimestamps(true);
    ::rtc::LogMessage::LogThreads(true);
    ::rtc::LogMessage::LogToDebug(::rtc::LS_INFO);
  }
  ::rtc::InitializeSSL();
  // One thread for the network and the worker roles: every received packet
  // then wakes one thread rather than waking the network thread to hand it
  // to the worker, and on this scale (a few audio rooms) neither role needs
  // a core of its own.
  network_ = std::make_unique<::rtc::Thread>(std::make_unique<CoalescingSocketServer>());
  network_->SetName("rtc-network", nullptr);
  network_->Start();
  signaling_ = ::rtc::Thread::Create();
  signaling_->SetName("rtc-signaling", nullptr);
  signaling_->Start();

  device_ = network_->BlockingCall([] { return ::rtc::make_ref_counted<PullAudioDevice>(); });
  network_->BlockingCall([this] {
    network_manager_ = std::make_unique<::rtc::BasicNetworkManager>(network_->socketserver());
    socket_factory_ = std::make_unique<::rtc::BasicPacketSocketFactory>(network_->socketserver());
  });
  webrtc::PeerConnectionFactoryDependencies deps;
  deps.network_thread = network_.get();
  deps.worker_thread = network_.get();
  deps.signaling_thread = signaling_.get();
  // Redundant audio (RED) around Opus; each publication chooses whether to
  // send it. The sending side's controller and pacer on the worker thread
  // rather than two threads of their own, which every received packet and
  // every 25 ms woke up, also on a connection that only receives.
  // Transport-wide feedback every 250 ms, libwebrtc's own period for low
  // rates, rather than every 20 ms or so as it reckons from the estimate of
  // a connection that carries only audio: each report wakes the worker and
  // the network thread, in every room.
  // The jitter buffer, for low delay (the mixer after it holds its own 60 ms):
  // after a pause in transmission it resumes at its target delay rather than
  // at whatever delay it had before the pause, which would keep a delay once
  // grown for good; and it judges arrival jitter every 100 ms with a memory
  // of about 2 s (instead of every 500 ms with about 30 s), so that it
  // starts low and gives back delay grown under a passing load within
  // seconds.
  deps.trials = std::make_unique<webrtc::FieldTrials>(
      "WebRTC-Audio-Red-For-Opus/Enabled/WebRTC-SendPacketsOnWorkerThread/Enabled/"
      "WebRTC-Bwe-TransportWideFeedbackIntervals/min:250ms,def:250ms,max:250ms/"
      "WebRTC-Audio-NetEqDecisionLogicConfig/enable_stable_playout_delay:true/"
      "WebRTC-Audio-NetEqDelayManagerConfig/resample_interval_ms:100,forget_factor:0.95/");
  deps.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory(deps.trials.get());
  // Jitter buffers that start low rather than at libwebrtc's 80 ms.
  deps.neteq_factory = make_low_start_neteq_factory();
  deps.call_factory = webrtc::CreateCallFactory();
  // A connection that only receives keeps the send side's periodic tasks off.
  deps.transport_controller_send_factory = make_send_on_demand_controller_factory();
  deps.event_log_factory = std::make_unique<webrtc::RtcEventLogFactory>(deps.task_queue_factory.get());
  cricket::MediaEngineDependencies media;
  media.task_queue_factory = deps.task_queue_factory.get();
  media.trials = deps.trials.get();
  media.adm = device_;
  // The packaged builtin codec factories lack Opus; name it explicitly. Its
  // encoders skip long digital silence, the muted tracks' cost.
  media.audio_encoder_factory = make_silence_skipping_opus_factory();
  media.audio_decoder_factory = webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>();
  media.audio_mixer = ::rtc::make_ref_counted<PlayoutMixer>();
  // No audio processing: the device plays and records nothing, so echo
  // cancellation would only analyse silence on every pull.
  media.audio_processing = nullptr;
  // Voice only: no video codec factories. The builtin ones would link the
  // video codecs and, through their H.264 decoder, the whole FFmpeg codec
  // stack, some seventy libraries the dynamic linker binds at every start.
  deps.media_engine = cricket::CreateMediaEngine(std::move(media));
  factory_ = webrtc::CreateModularPeerConnectionFactory(std::move(deps));
#ifndef ZORVEL_RELEASE_BUILD
  // libwebrtc skips loopback, and a media server on this machine is reached
  // on its other addresses; with none (the demo offline), a development
  // build takes loopback too. A release build keeps the rule everywhere.
  if (only_loopback()) {
    webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = 0;
    factory_->SetOptions(options);
  }
#endif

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

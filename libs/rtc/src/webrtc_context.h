#pragma once
// The process's one libwebrtc stack: its two threads (the network and the
// worker roles share one), the peer connection factory with Opus and without
// audio processing (nothing is played or captured through libwebrtc's
// device), the pulling audio device, and the io_context thread on which
// every room's signalling and state run.

#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/task_queue_factory.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace zorvel::rtc::internal {

class PullAudioDevice;

class RtcContext {
 public:
  // Created on first use and kept for the life of the process: libwebrtc's
  // threads must outlive every object that might still post to them.
  static RtcContext& get();

  webrtc::PeerConnectionFactoryInterface* factory() const { return factory_.get(); }
  ::rtc::Thread* signaling_thread() const { return signaling_.get(); }
  ::rtc::Thread* worker_thread() const { return network_.get(); }
  boost::asio::io_context& io() { return io_; }
  PullAudioDevice& device() const { return *device_; }
  // For the port allocators, which use them on the network thread.
  ::rtc::NetworkManager* network_manager() const { return network_manager_.get(); }
  ::rtc::PacketSocketFactory* socket_factory() const { return socket_factory_.get(); }

 private:
  RtcContext();
  // At process exit the io thread stops before static objects go away, so
  // that no room work (a close in the background, say) runs among them.
  static void stop_at_exit();

  std::unique_ptr<::rtc::Thread> network_;  // also the worker thread
  std::unique_ptr<::rtc::Thread> signaling_;
  std::unique_ptr<::rtc::BasicNetworkManager> network_manager_;
  std::unique_ptr<::rtc::BasicPacketSocketFactory> socket_factory_;
  ::rtc::scoped_refptr<PullAudioDevice> device_;
  ::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  boost::asio::io_context io_;
  std::thread io_thread_;
};

}  // namespace zorvel::rtc::internal

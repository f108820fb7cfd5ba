#pragma once
// The media-server double: the server side of the room signalling protocol
// (binary protobuf frames over a plain WebSocket on loopback) with a
// libwebrtc media plane that forwards every participant's published audio,
// encoded as it came, to the other participants of the room. See
// testing/media-server-double/README.md.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zorvel::media_double {

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port, see Server::port()
  std::string secret;      // HMAC secret of the accepted tokens; required
  // Sent in every join response; the double itself closes a signalling
  // connection that stays silent for ping_timeout.
  int ping_interval_s = 5;
  int ping_timeout_s = 15;
  // How long a participant whose signalling connection was lost stays in the
  // room, media running, waiting for a resume.
  std::chrono::milliseconds resume_window{10'000};
  // The SRTP suites the double accepts. With both, libwebrtc on either end
  // of the handshake settles on AES-CM, which it lists first.
  enum class SrtpSuites { gcm, aes_cm, both };
  SrtpSuites srtp = SrtpSuites::gcm;
};

class Server {
 public:
  // Binds, starts the runtime and the media engine; fails with a message.
  static std::expected<std::unique_ptr<Server>, std::string> start(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // Runs one control command (see README) and returns its one-line reply,
  // which starts with "ok" or "error". Any thread except the double's own.
  std::string control(std::string_view line);
  // Closes every connection and stops; also done by the destructor.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvel::media_double

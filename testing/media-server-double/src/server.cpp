#include "zorvel/media_double/server.h"

#include <future>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "front.h"
#include "media.h"
#include "rooms.h"

namespace zorvel::media_double {

namespace asio = boost::asio;

// Members are destroyed bottom-up: the front and the rooms before the media
// engine, and everything before the io_context their handlers live in.
struct Server::Impl {
  Options options;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<MediaEngine> media;
  std::unique_ptr<Rooms> rooms;
  std::unique_ptr<Front> front;
  std::thread thread;
  std::thread::id io_thread;
  bool stopped = false;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::expected<std::unique_ptr<Server>, std::string> Server::start(Options options) {
  if (options.secret.empty()) return std::unexpected("a token secret is required");
  if (options.ping_interval_s <= 0 || options.ping_timeout_s <= 0) {
    return std::unexpected("ping interval and timeout must be positive");
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  auto media = MediaEngine::create(options.srtp);
  if (!media) return std::unexpected(media.error());
  impl->media = std::move(*media);
  impl->rooms = std::make_unique<Rooms>(
      impl->io, *impl->media,
      RoomsOptions{options.ping_interval_s, options.ping_timeout_s, options.resume_window});
  Rooms* rooms = impl->rooms.get();
  auto front = start_front(impl->io,
                           FrontOptions{options.host, options.port, options.secret,
                                        std::chrono::seconds(options.ping_timeout_s)},
                           [rooms](std::shared_ptr<Connection> connection, JoinRequest request) {
                             rooms->attach(std::move(connection), std::move(request));
                           });
  if (!front) return std::unexpected(front.error());
  impl->front = std::move(*front);
  impl->work.emplace(impl->io.get_executor());
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  impl->io_thread = impl->thread.get_id();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->front ? impl_->front->port() : 0; }

std::string Server::control(std::string_view line) {
  if (impl_->stopped) return "error stopped";
  if (std::this_thread::get_id() == impl_->io_thread) return "error control from the double's own thread";
  std::promise<std::string> reply;
  auto future = reply.get_future();
  asio::post(impl_->io, [&, text = std::string(line)] { reply.set_value(impl_->rooms->control(text)); });
  return future.get();
}

void Server::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  std::promise<void> closed;
  asio::post(impl_->io, [&] {
    impl_->front->stop();
    impl_->rooms->close_all();
    closed.set_value();
  });
  closed.get_future().wait();
  // Give the close frames a moment to leave before the runtime stops.
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, std::chrono::milliseconds(100));
  timer->async_wait([this, timer](auto) {
    impl_->work.reset();
    impl_->io.stop();
  });
  impl_->thread.join();
  impl_->rooms.reset();
  impl_->front.reset();
  impl_->media.reset();
}

}  // namespace zorvel::media_double

#include "tasks/realtime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "tasks/radio_synchronize.h"
#include "tasks/realtime_refresh.h"
#include "tasks/realtime_scope.h"
#include "tasks/realtime_socket.h"
#include "zorvel/base/wakeup.h"

namespace zorvel::desktop {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Who the connection was opened for.
struct Owner {
  std::uint64_t generation = 0;
  base::Uuid organization;
};

// The same signed-in session (not signed out, nobody else signed in) and the
// same organisation. Takes each lock only for the look.
asio::awaitable<bool> still_owned(const std::shared_ptr<Native>& native, const Owner& owner) {
  bool signed_in = false;
  {
    auto guard = co_await native->session.lock.lock();
    signed_in = native->session.value.has_value() && native->session_generation.load() == owner.generation;
  }
  const auto organization = native->preferences.with([](const Preferences& p) { return p.organization; });
  co_return signed_in && organization == owner.organization;
}

// What notices asked for and no refresh has taken yet. A notice that comes
// while a refresh of its kind runs or waits folds into the one waiting, so a
// flood of notices costs two runs of each kind, not one per notice, and the
// last run starts after the last notice. On the attempt's strand.
struct PendingRefreshes {
  RefreshScope due;
  bool closed = false;  // the connection has ended: run what is due, then stop
  base::Wakeup wake;
};

asio::awaitable<void> read_notices(RealtimeSocket& socket, PendingRefreshes& pending) {
  for (;;) {
    // g++ 12 miscompiles a co_await inside a loop condition.
    auto text = co_await socket.next_text();
    if (!text) co_return;
    const auto scope = read_notice(*text);
    if (!scope || (!scope->general && !scope->radio)) continue;
    pending.due.general = pending.due.general || scope->general;
    pending.due.radio = pending.due.radio || scope->radio;
    pending.wake.notify();
  }
}

asio::awaitable<void> run_refreshes(std::shared_ptr<Native> native, const RealtimeRefreshes& refreshes,
                                    PendingRefreshes& pending) {
  for (;;) {
    co_await pending.wake.wait();
    const RefreshScope due = std::exchange(pending.due, {});
    if (due.general && refreshes.general) co_await refreshes.general(native);
    if (due.radio && refreshes.radio) co_await refreshes.radio(native);
    if (pending.closed && !pending.due.general && !pending.due.radio) co_return;
  }
}

// Drops the connection once its owner is gone, then waits to be cancelled
// by the reader's end.
asio::awaitable<void> watch_owner(std::shared_ptr<Native> native, RealtimeSocket& socket, Owner owner,
                                  std::chrono::milliseconds period) {
  for (;;) {
    const bool owned = co_await still_owned(native, owner);
    if (!owned) break;
    co_await sleep_for(period);
  }
  socket.drop();
  for (;;) co_await sleep_for(std::chrono::hours(24));
}

// Reads notices until the connection ends or its owner is gone; a refresh
// then running goes on to its end.
asio::awaitable<void> read_until_closed(std::shared_ptr<Native> native, RealtimeSocket& socket, Owner owner,
                                        std::chrono::milliseconds period, PendingRefreshes& pending) {
  using namespace asio::experimental::awaitable_operators;
  co_await (read_notices(socket, pending) || watch_owner(native, socket, owner, period));
  pending.closed = true;
  pending.wake.notify();
}

// One attempt, from the session check to the end of the connection. Runs on
// the task's strand, which the socket and its watcher share.
asio::awaitable<void> attempt(std::shared_ptr<Native> native, const RealtimeRefreshes& refreshes,
                              const RealtimeTimings& timings, std::shared_ptr<RealtimeTrust>& trust) {
  using namespace asio::experimental::awaitable_operators;
  Owner owner;
  {
    auto guard = co_await native->session.lock.lock();
    if (!native->session.value) co_return;
    owner.generation = native->session_generation.load();
  }
  const auto organization = native->preferences.with([](const Preferences& p) { return p.organization; });
  if (!organization) co_return;
  owner.organization = *organization;

  nlohmann::json body = {{"organization_id", owner.organization.to_string()}};
  auto reply = co_await native->request("POST", "/api/v1/events/ticket", std::move(body));
  if (!reply) co_return;
  auto url = events_url(native->api_base);
  if (!url) co_return;
  std::string ticket;
  if (reply->is_object()) {
    if (auto it = reply->find("ticket"); it != reply->end() && it->is_string()) ticket = it->get<std::string>();
  }

  if (!trust) {
    auto made = RealtimeTrust::create(native->realtime_ca_file);
    if (!made) co_return;
    trust = std::move(*made);
  }
  auto socket = co_await RealtimeSocket::open(std::move(*url), std::move(ticket), trust, timings.connect_limit);
  if (!socket) co_return;
  PendingRefreshes pending;
  co_await (read_until_closed(native, **socket, owner, timings.check, pending) &&
            run_refreshes(native, refreshes, pending));
}

}  // namespace

asio::awaitable<void> run_realtime(std::shared_ptr<Native> native, RealtimeRefreshes refreshes,
                                   RealtimeTimings timings) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::shared_ptr<RealtimeTrust> trust;
  for (;;) {
    co_await sleep_for(timings.restart);
    co_await asio::co_spawn(strand, attempt(native, refreshes, timings, trust), asio::use_awaitable);
  }
}

asio::awaitable<void> realtime(std::shared_ptr<Native> native) {
  RealtimeRefreshes refreshes{
      .general = realtime_general_refresh,
      .radio = radio::synchronize,
  };
  co_await run_realtime(std::move(native), std::move(refreshes));
}

}  // namespace zorvel::desktop

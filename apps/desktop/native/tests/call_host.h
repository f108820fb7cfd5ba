#pragma once
// The shell's host for the calls of a test: tasks go to a loop the test runs,
// the state comes from a slot the test may fill later.

#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "commands/dispatcher.h"
#include "commands/store_migration.h"

namespace zorvel::desktop {

class CallHost final : public CommandHost {
public:
  CallHost(boost::asio::io_context& io, const std::shared_ptr<Native>& registry) : io_(io), registry_(registry) {}
  std::shared_ptr<Native> native() override { return registry_; }
  std::shared_ptr<store_migration::ProfileImport> profile_import() override { return nullptr; }
  void spawn(boost::asio::awaitable<void> task) override {
    boost::asio::co_spawn(io_, std::move(task), boost::asio::detached);
  }
  void run_on_main(std::function<void()> job) override { boost::asio::post(io_, std::move(job)); }

private:
  boost::asio::io_context& io_;
  const std::shared_ptr<Native>& registry_;
};

}  // namespace zorvel::desktop

#include "scripted_source.h"

#include <algorithm>

namespace zorvel::input_engine::testing {

class ScriptedSource::Handle final : public DeviceHandle {
 public:
  Handle(ScriptedSource& source, DeviceIdentity identity, std::shared_ptr<Queue> queue)
      : source_(source), identity_(std::move(identity)), queue_(std::move(queue)) {}

  DeviceIdentity identity() const override { return identity_; }

  std::expected<std::vector<RawEvent>, FetchError> fetch() override {
    std::lock_guard lock(source_.mutex_);
    if (!queue_->events.empty()) return std::exchange(queue_->events, {});
    if (queue_->gone) return std::unexpected(FetchError::failed);
    return std::unexpected(FetchError::would_block);
  }

 private:
  ScriptedSource& source_;
  const DeviceIdentity identity_;
  std::shared_ptr<Queue> queue_;  // guarded by source_.mutex_
};

void ScriptedSource::plug(const std::string& node, DeviceIdentity identity, bool openable) {
  std::lock_guard lock(mutex_);
  identity.node = node;
  Node& entry = nodes_[node];
  entry.identity = std::move(identity);
  entry.openable = openable;
  entry.plugged = true;
  if (std::find(order_.begin(), order_.end(), node) == order_.end()) order_.push_back(node);
}

void ScriptedSource::unplug(const std::string& node) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  it->second.plugged = false;
  for (auto& weak : it->second.handles) {
    if (auto queue = weak.lock()) queue->gone = true;
  }
  it->second.handles.clear();
  std::erase(order_, node);
}

void ScriptedSource::queue(const std::string& node, const std::vector<RawEvent>& events) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  for (auto& weak : it->second.handles) {
    if (auto queue = weak.lock()) queue->events.insert(queue->events.end(), events.begin(), events.end());
  }
}

void ScriptedSource::key(const std::string& node, std::uint16_t code, std::int32_t value) {
  queue(node, {{kEvKey, code, value}, {kEvSyn, 0, 0}});
}

int ScriptedSource::opens(const std::string& node) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  return it == nodes_.end() ? 0 : it->second.opens;
}

std::vector<std::string> ScriptedSource::nodes() {
  std::lock_guard lock(mutex_);
  return order_;
}

std::unique_ptr<DeviceHandle> ScriptedSource::open(const std::string& node) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  if (it == nodes_.end() || !it->second.plugged || !it->second.openable) return nullptr;
  ++it->second.opens;
  auto queue = std::make_shared<Queue>();
  std::erase_if(it->second.handles, [](const std::weak_ptr<Queue>& weak) { return weak.expired(); });
  it->second.handles.push_back(queue);
  return std::make_unique<Handle>(*this, it->second.identity, std::move(queue));
}

}  // namespace zorvel::input_engine::testing

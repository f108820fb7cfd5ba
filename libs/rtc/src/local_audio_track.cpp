#include <openssl/rand.h>

#include "audio_internal.h"
#include "webrtc_context.h"

namespace zorvel::rtc {

namespace internal {
std::string random_id(std::string_view prefix) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[12];
  RAND_bytes(bytes, sizeof bytes);
  std::string id(prefix);
  for (unsigned char b : bytes) id.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return id;
}
}  // namespace internal

LocalAudioTrack::Impl::~Impl() {
  std::lock_guard guard(pace_lock_);
  if (counted_) source->count_tracks(-1, paced_ ? -1 : 0);
}

void LocalAudioTrack::Impl::update_pace() {
  std::lock_guard guard(pace_lock_);
  const bool paced = !muted.load() || paced_when_muted.load();
  if (!counted_) {
    counted_ = true;
    paced_ = paced;
    source->count_tracks(1, paced ? 1 : 0);
    return;
  }
  if (paced == paced_) return;
  paced_ = paced;
  source->count_tracks(0, paced ? 1 : -1);
}

void LocalAudioTrack::Impl::set_muted(bool value) {
  if (muted.exchange(value) == value) return;
  track->set_enabled(!value);
  update_pace();
  std::function<void(bool)> notify;
  {
    std::lock_guard guard(lock);
    notify = on_mute;
  }
  if (notify) notify(value);
}

LocalAudioTrack LocalAudioTrack::create(std::string name, const NativeAudioSource& source) {
  auto impl = std::make_shared<Impl>();
  impl->name = std::move(name);
  impl->cid = internal::random_id("TR_local_");
  impl->source = source.impl();
  impl->track = internal::RtcContext::get().factory()->CreateAudioTrack(impl->cid, impl->source->adapter.get());
  impl->update_pace();
  return LocalAudioTrack(std::move(impl));
}

std::string LocalAudioTrack::name() const { return impl_->name; }

std::string LocalAudioTrack::sid() const {
  std::lock_guard guard(impl_->lock);
  return impl_->sid;
}

bool LocalAudioTrack::muted() const { return impl_->muted; }
void LocalAudioTrack::mute() { impl_->set_muted(true); }
void LocalAudioTrack::unmute() { impl_->set_muted(false); }

}  // namespace zorvel::rtc

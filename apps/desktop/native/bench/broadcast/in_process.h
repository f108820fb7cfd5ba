#pragma once
// The radio's transport in the bench's own process, its room seam wrapped so
// that each block handed to the broadcast session is seen: for the delay and
// drift measures.

#include <mutex>
#include <optional>
#include <vector>

#include "fixture.h"
#include "state/native.h"
#include "zorvel/audio-engine/broadcast.h"

namespace zorvel::broadcast_bench {

namespace broadcast = audio_engine::broadcast;

struct Handed {
  std::mutex mutex;
  std::vector<Clock::time_point> onsets;  // guarded by mutex
  std::optional<Clock::time_point> first;  // guarded by mutex
  std::optional<Clock::time_point> joined, first_of_session;  // guarded by mutex; of the latest session
  std::uint64_t blocks = 0;                // guarded by mutex
  broadcast::BroadcastSession* session = nullptr;  // guarded by mutex; the live one
  Onsets detector;                                 // guarded by mutex
};

// The program's state in this process, signed in against the doubles, its
// room seam noting each block in `handed`.
struct InProcess {
  Doubles doubles;
  std::shared_ptr<Handed> handed = std::make_shared<Handed>();
  std::shared_ptr<desktop::Native> native;
  std::string ca;

  bool start(std::string& error);
  std::optional<json> import(const fs::path& file);
  void play(const json& media, std::int64_t revision);
  void stop();
  ~InProcess();
};

}  // namespace zorvel::broadcast_bench

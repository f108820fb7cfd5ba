// Feeds arbitrary bytes to the readers of the organisation sync's outside
// input: the invitation link the page pastes, the backend's minimum version
// and its network records. The first byte picks the reader.
//   link:    an accepted token is of the allowed form and length
//   version: an accepted version compares equal to itself, and its order
//            against the client's version is antisymmetric
//   records: the guest records and playback settings never throw, every
//            guest record is joined and carries its own id as binding key

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "state/client_version.h"
#include "state/invitation_link.h"
#include "state/network_records.h"

namespace {

using zorvel::desktop::Preferences;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "sync_inputs_fuzz: %s\n", what);
  std::abort();
}

void link(std::string_view text) {
  const auto token = zorvel::desktop::invitation_token(text);
  if (token && !zorvel::desktop::is_invitation_token(*token)) fail("a token of the wrong form was accepted");
}

void version(std::string_view text) {
  const auto v = zorvel::desktop::parse_semantic_version(text);
  if (!v) return;
  if (v->compare(*v) != 0) fail("a version differs from itself");
  const auto client = *zorvel::desktop::parse_semantic_version(zorvel::desktop::kClientVersion);
  if (v->compare(client) != -client.compare(*v)) fail("the order is not antisymmetric");
}

void records(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  const auto guests = zorvel::desktop::guest_networks(value);
  for (const auto& record : guests) {
    if (!zorvel::desktop::json_true(record, "joined")) fail("a guest record is not joined");
    const auto id = record.find("id");
    if ((id == record.end() ? nlohmann::json(nullptr) : *id) != record["binding_key"]) fail("binding key is not the id");
  }
  Preferences snapshot;
  snapshot.network_settings["a"] = {};
  const auto list = value.is_array() ? value : nlohmann::json::array({value});
  for (const auto& record : list) {
    (void)zorvel::desktop::playback_settings(record.is_object() ? record : nlohmann::json::object(), snapshot);
    (void)zorvel::desktop::is_wanted(record, snapshot);
    (void)zorvel::desktop::record_id(record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: link(text); break;
    case 1: version(text); break;
    default: records(text); break;
  }
  return 0;
}

// Browser sign-in with a proof key, session refresh and sign-out.
#include <array>

#include <openssl/evp.h>

#include "handlers.h"
#include "room_token.h"

namespace zorvel::backend_double::handlers {
namespace {

// 32 random bytes in unpadded base64url: the proof key's verifier, and the
// SHA-256 challenge made from it, both have this form.
bool is_proof_text(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 43) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string challenge_of(std::string_view verifier) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

Json session_json(const IssuedSession& session) {
  return Json{{"access_token", session.access_token},
              {"refresh_token", session.refresh_token},
              {"expires_at", session.expires_at},
              {"token_type", "Bearer"}};
}

}  // namespace

Reply sign_in_start(State& state, const Call& call) {
  const Json& body = call.body;
  if (!body.is_object() || !is_proof_text(body.value("challenge", Json())) || body.value("client", Json()) != "desktop") {
    return error_reply(400, "invalid_request");
  }
  const std::string flow = state.accounts.start_sign_in(body["challenge"].get<std::string>());
  return json_reply(200, Json{{"authorize_url", state.base_url + "/authorize?state=" + flow}, {"state", flow}});
}

Reply sign_in_exchange(State& state, const Call& call) {
  const Json& body = call.body;
  if (!body.is_object() || !body.contains("state") || !body["state"].is_string()) {
    return error_reply(400, "invalid_state");
  }
  const std::string flow_state = body["state"].get<std::string>();
  Accounts::Flow* flow = state.accounts.flow(flow_state);
  if (flow == nullptr) return error_reply(400, "invalid_state");
  const Json verifier = body.value("verifier", Json());
  if (!is_proof_text(verifier) || challenge_of(verifier.get<std::string>()) != flow->challenge) {
    return error_reply(400, "invalid_verifier");
  }
  if (flow->denied) {
    state.accounts.finish_sign_in(flow_state);
    return error_reply(403, "access_denied");
  }
  if (!flow->user) return json_reply(202, Json{{"status", "pending"}});
  const IssuedSession session = state.accounts.issue(*flow->user, state.options.access_ttl.count());
  state.accounts.finish_sign_in(flow_state);
  return json_reply(200, session_json(session));
}

Reply session_refresh(State& state, const Call& call) {
  const Json& body = call.body;
  if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string()) {
    return error_reply(400, "invalid_request");
  }
  IssuedSession issued;
  const auto outcome =
      state.accounts.refresh(body["refresh_token"].get<std::string>(), state.options.access_ttl.count(), issued);
  if (outcome != RefreshOutcome::renewed) return error_reply(401, "invalid_refresh_token");
  return json_reply(200, session_json(issued));
}

Reply sign_out(State& state, const Call& call) {
  const auto authorization = call.request.header("authorization");
  if (authorization) state.accounts.sign_out(std::string_view(*authorization).substr(7));
  return json_reply(200, Json::object());
}

}  // namespace zorvel::backend_double::handlers

#include "backend.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "room_token.h"

namespace zorvel::backend_double {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// The {…} segments of `path` when it matches `pattern`.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::string_view path) {
  const auto want = segments(pattern);
  const auto have = segments(path);
  if (want.size() != have.size()) return std::nullopt;
  std::vector<std::string> params;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i].starts_with('{')) {
      if (have[i].empty()) return std::nullopt;
      params.emplace_back(have[i]);
    } else if (want[i] != have[i]) {
      return std::nullopt;
    }
  }
  return params;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto pair = query.substr(start, end - start);
    const auto equals = pair.find('=');
    if (!pair.empty()) {
      values.emplace(percent_decode(pair.substr(0, equals)),
                     equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1)));
    }
    start = end + 1;
  }
  return values;
}

bool is_json_type(std::string_view content_type) {
  const auto media = lower(content_type.substr(0, content_type.find(';')));
  auto trimmed = std::string_view(media);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  return trimmed == "application/json";
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

std::string IssuedSession::json() const {
  return Json{{"access_token", access_token}, {"refresh_token", refresh_token}, {"expires_at", expires_at}}.dump();
}

Reply json_reply(int status, const Json& body) { return Reply::json(status, body.dump()); }

Reply error_reply(int status, std::string_view code) { return json_reply(status, Json{{"code", code}}); }

std::optional<std::string> text_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return lower(it->get<std::string>());
}

Json* find_organization(State& state, std::string_view id) {
  for (auto& organization : state.world["organizations"]) {
    if (organization.value("id", "") == id) return &organization;
  }
  return nullptr;
}

Json* find_member(Json& organization, std::string_view user) {
  if (!organization.contains("members")) return nullptr;
  for (auto& member : organization["members"]) {
    if (member.value("user_id", "") == user) return &member;
  }
  return nullptr;
}

std::string display_name(State& state, Json& organization, std::string_view user) {
  if (Json* member = find_member(organization, user); member != nullptr && member->contains("display_name")) {
    return member->value("display_name", "");
  }
  for (const auto& known : state.world["users"]) {
    if (known.value("id", "") == user) return known.value("name", "");
  }
  return {};
}

std::variant<Json*, Reply> member_organization(State& state, const Call& call, const std::optional<std::string>& id) {
  if (!id || !is_uuid(*id)) return error_reply(400, "invalid_request");
  Json* organization = find_organization(state, lower(*id));
  if (organization == nullptr || find_member(*organization, call.user) == nullptr) {
    return error_reply(403, "permission_denied");
  }
  return organization;
}

Json room_credential(State& state, std::string_view room, std::string_view user, std::string_view name, bool rx,
                     bool tx) {
  std::string token = state.options.media_secret.empty()
                          ? "room-" + random_hex(16)
                          : make_room_token(RoomGrant{.room = std::string(room), .identity = std::string(user),
                                                      .name = std::string(name), .can_publish = tx,
                                                      .can_subscribe = rx, .expires_at = unix_now() + 3600},
                                            state.options.media_secret);
  return Json{{"url", state.options.media_url}, {"token", std::move(token)}, {"rx", rx}, {"tx", tx}};
}

Backend::Backend(Options options) {
  state_.options = std::move(options);
  const std::string_view text = state_.options.world_json.empty() ? default_world() : state_.options.world_json;
  state_.world = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  reset_station_clocks(state_);
}

Backend::Handled Backend::handle(const Request& request) {
  std::lock_guard lock(mutex_);
  state_.changed_stations.clear();
  Handled handled{.reply = answer(request)};
  handled.changed_stations = std::exchange(state_.changed_stations, {});
  return handled;
}

Reply Backend::answer(const Request& request) {
  const std::string_view target = request.target;
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);

  const Route* route = nullptr;
  bool other_method = false;
  std::vector<std::string> params;
  for (const auto& candidate : routes()) {
    auto found = match(candidate.pattern, path);
    if (!found) continue;
    if (candidate.method != request.method) {
      other_method = true;
      continue;
    }
    route = &candidate;
    params = std::move(*found);
    break;
  }

  Call call{.request = request, .params = std::move(params)};
  if (question != std::string_view::npos) call.query = parse_query(target.substr(question + 1));

  // Everything that is not an open route needs a valid bearer token.
  const bool signed_in = route == nullptr || route->access == Access::signed_in;
  if (signed_in) {
    const auto authorization = request.header("authorization");
    if (!authorization || !authorization->starts_with("Bearer ")) return error_reply(401, "unauthorized");
    auto user = state_.accounts.user_of(std::string_view(*authorization).substr(7));
    if (!user) return error_reply(401, "unauthorized");
    call.user = std::move(*user);
  }
  const auto key = request.header("idempotency-key");
  if (signed_in && request.method == "POST" && (!key || !is_v4_uuid(*key))) {
    return error_reply(400, "invalid_idempotency_key");
  }
  if (!request.body.empty()) {
    const auto type = request.header("content-type");
    if (!type || !is_json_type(*type)) return error_reply(415, "unsupported_media_type");
    call.body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (call.body.is_discarded()) return error_reply(400, "invalid_json");
  }

  if (auto scripted = take_script(request.method, request)) return std::move(*scripted);
  if (route == nullptr) return other_method ? error_reply(405, "method_not_allowed") : error_reply(404, "not_found");

  if (signed_in && request.method == "POST") {
    if (const auto* stored = state_.accounts.stored(call.user, *key)) {
      if (stored->path != request.target || stored->body != request.body) {
        return error_reply(422, "idempotency_key_reused");
      }
      Reply replayed = stored->reply;
      replayed.headers.emplace_back("Idempotent-Replayed", "true");
      return replayed;
    }
  }
  Reply reply = route->handler(state_, call);
  if (signed_in && request.method == "POST" && reply.status >= 200 && reply.status < 300) {
    state_.accounts.store(call.user, *key, Accounts::Stored{.path = request.target, .body = request.body, .reply = reply});
  }
  return reply;
}

std::optional<Reply> Backend::take_script(const std::string& method, const Request& request) {
  for (const std::string& key : {request.target, request.path}) {
    const auto it = scripts_.find({method, key});
    if (it == scripts_.end() || it->second.empty()) continue;
    Script& next = it->second.front();
    Reply reply = next.reply;
    if (next.left > 0 && --next.left == 0) it->second.pop_front();
    return reply;
  }
  return std::nullopt;
}

void Backend::script(std::string method, std::string path, Reply reply, std::size_t times) {
  std::lock_guard lock(mutex_);
  scripts_[{std::move(method), std::move(path)}].push_back(Script{std::move(reply), times});
}

void Backend::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

IssuedSession Backend::issue_session(std::string_view user, std::int64_t ttl_s) {
  std::lock_guard lock(mutex_);
  return state_.accounts.issue(user, ttl_s);
}

void Backend::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  state_.accounts.expire_access_tokens();
}

void Backend::revoke_refresh_tokens() {
  std::lock_guard lock(mutex_);
  state_.accounts.revoke_refresh_tokens();
}

std::size_t Backend::approve_sign_in(std::string_view user) {
  std::lock_guard lock(mutex_);
  return state_.accounts.approve(user);
}

std::optional<std::string> Backend::redeem_ticket(std::string_view ticket) {
  std::lock_guard lock(mutex_);
  return state_.accounts.redeem_ticket(ticket);
}

std::expected<void, std::string> Backend::set_world(std::string_view text) {
  Json world = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (world.is_discarded()) return std::unexpected(std::string("the world is not JSON"));
  if (auto fault = check_world(world)) return std::unexpected(std::move(*fault));
  std::lock_guard lock(mutex_);
  state_.world = std::move(world);
  reset_station_clocks(state_);
  return {};
}

void Backend::set_release(std::string json_text) {
  std::lock_guard lock(mutex_);
  state_.release = std::move(json_text);
}

void Backend::put_package(std::string name, std::string bytes) {
  std::lock_guard lock(mutex_);
  state_.packages[std::move(name)] = std::move(bytes);
}

void Backend::set_base_url(std::string url) {
  std::lock_guard lock(mutex_);
  state_.base_url = std::move(url);
}

// With every station's position as it stands.
std::string Backend::world() const {
  std::lock_guard lock(mutex_);
  Json world = state_.world;
  if (!world.contains("organizations")) return world.dump();
  for (auto& organization : world["organizations"]) {
    if (organization.contains("station")) {
      organization["station"] = station_now(state_, organization.value("id", ""), organization["station"]);
    }
  }
  return world.dump();
}

}  // namespace zorvel::backend_double

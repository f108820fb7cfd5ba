#include "accounts.h"

#include <chrono>
#include <cstdio>

#include <openssl/rand.h>

namespace zorvel::backend_double {
namespace {

constexpr std::int64_t kTicketTtl = 30;

bool is_hex(char c, bool upper_allowed) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper_allowed && c >= 'A' && c <= 'F');
}

bool uuid_shape(std::string_view text, bool upper_allowed) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i], upper_allowed)) return false;
  }
  return true;
}

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  std::string out;
  char pair[3];
  for (unsigned char c : raw) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

std::string random_uuid() {
  std::string hex = random_hex(16);
  hex[12] = '4';
  hex[16] = "89ab"[hex[16] % 4];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

bool is_v4_uuid(std::string_view text) {
  return uuid_shape(text, false) && text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' ||
                                                        text[19] == 'b');
}

bool is_uuid(std::string_view text) { return uuid_shape(text, true); }

IssuedSession Accounts::issue(std::string_view user, std::int64_t ttl_s) {
  IssuedSession session{.access_token = "at-" + random_hex(24), .refresh_token = "rt-" + random_hex(24),
                        .expires_at = unix_now() + ttl_s};
  access_[session.access_token] = Access{.user = std::string(user), .expires_at = session.expires_at};
  refresh_[session.refresh_token] = Refresh{.user = std::string(user), .access_token = session.access_token};
  return session;
}

std::optional<std::string> Accounts::user_of(std::string_view access_token) const {
  const auto it = access_.find(access_token);
  if (it == access_.end() || !it->second.valid || it->second.expires_at <= unix_now()) return std::nullopt;
  return it->second.user;
}

RefreshOutcome Accounts::refresh(std::string_view refresh_token, std::int64_t ttl_s, IssuedSession& issued) {
  const auto it = refresh_.find(refresh_token);
  if (it == refresh_.end()) return RefreshOutcome::unknown;
  if (it->second.state != RefreshOutcome::renewed) return it->second.state;
  it->second.state = RefreshOutcome::used;
  if (auto access = access_.find(it->second.access_token); access != access_.end()) access->second.valid = false;
  issued = issue(it->second.user, ttl_s);
  return RefreshOutcome::renewed;
}

void Accounts::sign_out(std::string_view access_token) {
  const auto it = access_.find(access_token);
  if (it == access_.end()) return;
  it->second.valid = false;
  for (auto& [token, refresh] : refresh_) {
    if (refresh.access_token == access_token && refresh.state == RefreshOutcome::renewed) {
      refresh.state = RefreshOutcome::revoked;
    }
  }
}

void Accounts::expire_access_tokens() {
  for (auto& [token, access] : access_) access.valid = false;
}

void Accounts::revoke_refresh_tokens() {
  for (auto& [token, refresh] : refresh_) {
    if (refresh.state == RefreshOutcome::renewed) refresh.state = RefreshOutcome::revoked;
  }
}

std::string Accounts::start_sign_in(std::string challenge) {
  std::string state = "st-" + random_hex(16);
  flows_[state] = Flow{.challenge = std::move(challenge)};
  return state;
}

Accounts::Flow* Accounts::flow(std::string_view state) {
  const auto it = flows_.find(state);
  return it == flows_.end() ? nullptr : &it->second;
}

void Accounts::finish_sign_in(std::string_view state) {
  if (const auto it = flows_.find(state); it != flows_.end()) flows_.erase(it);
}

std::size_t Accounts::approve(std::string_view user) {
  std::size_t approved = 0;
  for (auto& [state, flow] : flows_) {
    if (flow.user) continue;
    flow.user = std::string(user);
    ++approved;
  }
  return approved;
}

std::string Accounts::issue_ticket(std::string_view, std::string_view organization) {
  std::string ticket = "tk-" + random_hex(16);
  tickets_[ticket] = Ticket{.organization = std::string(organization), .expires_at = unix_now() + kTicketTtl};
  return ticket;
}

std::optional<std::string> Accounts::redeem_ticket(std::string_view ticket) {
  const auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return std::nullopt;
  Ticket found = it->second;
  tickets_.erase(it);
  if (found.expires_at <= unix_now()) return std::nullopt;
  return found.organization;
}

const Accounts::Stored* Accounts::stored(std::string_view user, std::string_view key) const {
  const auto it = stored_.find({std::string(user), std::string(key)});
  return it == stored_.end() ? nullptr : &it->second;
}

void Accounts::store(std::string_view user, std::string_view key, Stored stored) {
  stored_[{std::string(user), std::string(key)}] = std::move(stored);
}

}  // namespace zorvel::backend_double

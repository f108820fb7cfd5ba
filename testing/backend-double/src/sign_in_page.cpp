// The authorisation page that the sign-in start's address leads to: a
// browser (or a test's stand-in fetching the page) picks a user of the world
// or refuses; the page then sends it back through the "zorvel" scheme.
#include "handlers.h"

namespace zorvel::backend_double::handlers {
namespace {

constexpr std::string_view kReturnUrl = "zorvel://auth/complete";

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Reply html(int status, std::string body) {
  return Reply{.status = status, .body = "<!doctype html><html><body>" + body + "</body></html>",
               .content_type = "text/html; charset=utf-8"};
}

// The pending flow the query's state names, or none.
Accounts::Flow* pending_flow(State& state, const Call& call) {
  const auto it = call.query.find("state");
  if (it == call.query.end()) return nullptr;
  Accounts::Flow* flow = state.accounts.flow(it->second);
  if (flow == nullptr || flow->user || flow->denied) return nullptr;
  return flow;
}

Reply back_to_program() {
  Reply reply = html(303, "<a id=\"return\" href=\"" + std::string(kReturnUrl) + "\">Return to Zorvel</a>");
  reply.headers.emplace_back("Location", std::string(kReturnUrl));
  return reply;
}

}  // namespace

Reply authorize_page(State& state, const Call& call) {
  if (pending_flow(state, call) == nullptr) return html(400, "<p id=\"error\">invalid_state</p>");
  const std::string flow = percent_encode(call.query.at("state"));
  std::string body = "<h1>Sign in to Zorvel</h1><ul>";
  for (const auto& user : state.world["users"]) {
    const std::string id = user.value("id", "");
    body += "<li><a class=\"approve\" href=\"/authorize/approve?state=" + flow + "&amp;user=" + percent_encode(id) +
            "\">" + escape(user.value("name", id)) + "</a></li>";
  }
  body += "</ul><a id=\"deny\" href=\"/authorize/deny?state=" + flow + "\">Cancel</a>";
  return html(200, std::move(body));
}

Reply authorize_approve(State& state, const Call& call) {
  Accounts::Flow* flow = pending_flow(state, call);
  if (flow == nullptr) return html(400, "<p id=\"error\">invalid_state</p>");
  const auto user = call.query.find("user");
  bool known = false;
  if (user != call.query.end()) {
    for (const auto& candidate : state.world["users"]) known = known || candidate.value("id", "") == user->second;
  }
  if (!known) return html(400, "<p id=\"error\">unknown_user</p>");
  flow->user = user->second;
  return back_to_program();
}

Reply authorize_deny(State& state, const Call& call) {
  Accounts::Flow* flow = pending_flow(state, call);
  if (flow == nullptr) return html(400, "<p id=\"error\">invalid_state</p>");
  flow->denied = true;
  return back_to_program();
}

}  // namespace zorvel::backend_double::handlers

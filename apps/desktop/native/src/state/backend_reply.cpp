#include "state/backend_reply.h"

#include <nlohmann/json.hpp>

namespace zorvel::desktop {
namespace {

base::Error invalid(std::string message) { return {"invalid_response", std::move(message)}; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "application/json", or a type of the "+json" family, parameters aside.
bool is_json_type(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  std::string media;
  for (char c : type) media.push_back(lower(c));
  return media == "application/json" || (media.starts_with("application/") && media.ends_with("+json"));
}

}  // namespace

std::expected<std::string_view, base::Error> reply_text(const HttpReply& reply) {
  if (reply.body_error) return std::unexpected(invalid(reply.body_error->message));
  // A reply that says it is something else is not read as JSON, whatever
  // its text; one that says nothing is judged by its text alone.
  if (!reply.content_type.empty() && !is_json_type(reply.content_type)) {
    return std::unexpected(invalid("the reply is not JSON by its content type"));
  }
  return std::string_view(reply.body);
}

std::expected<base::json::Value, base::Error> reply_json(const HttpReply& reply) {
  auto text = reply_text(reply);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = base::json::parse(*text);
  if (!value) return std::unexpected(invalid("the reply is not JSON: " + value.error().message));
  return std::move(*value);
}

}  // namespace zorvel::desktop

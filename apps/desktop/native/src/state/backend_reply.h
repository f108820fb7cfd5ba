#pragma once
// How a reply of the backend is read: its whole body, which must be JSON by
// its content type (when it names one) and by its text.

#include <expected>
#include <string_view>

#include "state/http_client.h"
#include "zorvel/base/error.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {

// The body's text. Error "invalid_response" when the body was not read to
// its end or its content type is not JSON.
std::expected<std::string_view, base::Error> reply_text(const HttpReply& reply);
// The body as a JSON value. Error "invalid_response" as above, and for a
// body that is not one JSON text (empty, ill-formed UTF-8, nested too deep).
std::expected<base::json::Value, base::Error> reply_json(const HttpReply& reply);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace zorvel::desktop

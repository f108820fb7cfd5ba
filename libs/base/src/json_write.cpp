#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "json_text.h"
#include "zorvel/base/unicode_text.h"
#include "zorvel/base/json.h"

namespace zorvel::base::json {
namespace internal {
void append_escaped(std::string& out, std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < text.size()) {
    // A run that needs no escape goes in whole: long texts (base64) are all run.
    std::size_t plain = i;
    while (plain < text.size() && internal::plain_in_string(text[plain])) ++plain;
    if (plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) {
        out += "\xef\xbf\xbd";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0x0f]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
}

std::string_view clip(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace internal

namespace {

template <class F>
std::string format_floating(F value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string format_number(float value) { return format_floating(value); }
std::string format_number(double value) { return format_floating(value); }

// ---------------------------------------------------------------------------

struct TextWriter::Impl {
  struct Frame {
    bool object;
    std::size_t count = 0;
  };

  Layout layout;
  std::string out;
  std::vector<Frame> stack;
  bool after_key = false;

  void newline() {
    out.push_back('\n');
    out.append(2 * stack.size(), ' ');
  }

  // Separator and layout before a value or a key in the current container.
  void next_item() {
    if (stack.empty()) return;
    Frame& frame = stack.back();
    if (frame.count++ > 0) out.push_back(',');
    if (layout == Layout::pretty) newline();
  }

  void before_value() {
    if (after_key) {
      after_key = false;
      return;
    }
    next_item();
  }

  void open(bool object) {
    before_value();
    out.push_back(object ? '{' : '[');
    stack.push_back({object});
  }

  void close() {
    const Frame frame = stack.back();
    stack.pop_back();
    if (layout == Layout::pretty && frame.count > 0) newline();
    out.push_back(frame.object ? '}' : ']');
  }

  void quoted(std::string_view text) {
    out.push_back('"');
    internal::append_escaped(out, text);
    out.push_back('"');
  }
};

TextWriter::TextWriter(Layout layout) : impl_(std::make_unique<Impl>()) { impl_->layout = layout; }
TextWriter::~TextWriter() = default;

void TextWriter::begin_object() { impl_->open(true); }
void TextWriter::end_object() { impl_->close(); }
void TextWriter::begin_array() { impl_->open(false); }
void TextWriter::end_array() { impl_->close(); }

void TextWriter::key(std::string_view name) {
  impl_->next_item();
  impl_->quoted(name);
  impl_->out += impl_->layout == Layout::pretty ? ": " : ":";
  impl_->after_key = true;
}

void TextWriter::null() {
  impl_->before_value();
  impl_->out += "null";
}

void TextWriter::boolean(bool value) {
  impl_->before_value();
  impl_->out += value ? "true" : "false";
}

void TextWriter::signed_integer(std::int64_t value) {
  impl_->before_value();
  impl_->out += std::to_string(value);
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  impl_->before_value();
  impl_->out += std::to_string(value);
}

void TextWriter::number(float value) {
  impl_->before_value();
  impl_->out += format_number(value);
}

void TextWriter::number(double value) {
  impl_->before_value();
  impl_->out += format_number(value);
}

void TextWriter::string(std::string_view value) {
  impl_->before_value();
  impl_->quoted(value);
}

void TextWriter::value(const Value& value) {
  switch (value.type()) {
    case Value::value_t::object:
      begin_object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        key(it.key());
        this->value(it.value());
      }
      end_object();
      break;
    case Value::value_t::array:
      begin_array();
      for (const Value& element : value) this->value(element);
      end_array();
      break;
    case Value::value_t::string:
      string(value.get_ref<const std::string&>());
      break;
    case Value::value_t::boolean:
      boolean(value.get<bool>());
      break;
    case Value::value_t::number_integer:
      signed_integer(value.get<std::int64_t>());
      break;
    case Value::value_t::number_unsigned:
      unsigned_integer(value.get<std::uint64_t>());
      break;
    case Value::value_t::number_float:
      number(value.get<double>());
      break;
    case Value::value_t::binary:
      begin_array();
      for (std::uint8_t byte : value.get_binary()) unsigned_integer(byte);
      end_array();
      break;
    case Value::value_t::null:
    case Value::value_t::discarded:
      null();
      break;
  }
}

std::string TextWriter::take() { return std::move(impl_->out); }

// ---------------------------------------------------------------------------

struct ValueWriter::Impl {
  Value& root;
  std::vector<Value*> stack;  // the open containers, innermost last
  std::string pending_key;

  explicit Impl(Value& target) : root(target) {}

  Value& place(Value value) {
    if (stack.empty()) {
      root = std::move(value);
      return root;
    }
    Value& parent = *stack.back();
    if (parent.is_object()) {
      Value& slot = parent[pending_key];
      slot = std::move(value);
      return slot;
    }
    parent.push_back(std::move(value));
    return parent.back();
  }
};

ValueWriter::ValueWriter(Value& target) : impl_(std::make_unique<Impl>(target)) {}
ValueWriter::~ValueWriter() = default;

void ValueWriter::begin_object() { impl_->stack.push_back(&impl_->place(Value::object())); }
void ValueWriter::end_object() { impl_->stack.pop_back(); }
void ValueWriter::begin_array() { impl_->stack.push_back(&impl_->place(Value::array())); }
void ValueWriter::end_array() { impl_->stack.pop_back(); }
void ValueWriter::key(std::string_view name) { impl_->pending_key.assign(name); }
void ValueWriter::null() { impl_->place(Value()); }
void ValueWriter::boolean(bool value) { impl_->place(Value(value)); }
void ValueWriter::signed_integer(std::int64_t value) { impl_->place(Value(value)); }
void ValueWriter::unsigned_integer(std::uint64_t value) { impl_->place(Value(value)); }

void ValueWriter::number(float value) {
  if (std::isfinite(value)) {
    impl_->place(Value(static_cast<double>(value)));
  } else {
    impl_->place(Value());
  }
}

void ValueWriter::number(double value) {
  if (std::isfinite(value)) {
    impl_->place(Value(value));
  } else {
    impl_->place(Value());
  }
}

void ValueWriter::string(std::string_view value) { impl_->place(Value(std::string(value))); }
void ValueWriter::value(const Value& value) { impl_->place(value); }

}  // namespace zorvel::base::json

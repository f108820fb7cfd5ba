#include <cstdio>

#include "zorvel/input-engine/devices.h"

namespace zorvel::input_engine {
namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t point = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      point = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      point = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      point = byte & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string device_id(const DeviceIdentity& identity) {
  const std::string uniq = identity.uniq.value_or("");
  std::string tail;
  if (!uniq.empty()) {
    tail = "serial";
  } else if (identity.phys && !identity.phys->empty()) {
    tail = *identity.phys;
  } else if (valid_utf8(identity.node)) {
    tail = identity.node;
  } else {
    tail = "unknown";
  }
  return "evdev:" + hex4(identity.vendor) + ":" + hex4(identity.product) + ":" + uniq + ":" + tail;
}

std::string device_name(const DeviceIdentity& identity) {
  if (identity.name && !identity.name->empty()) return *identity.name;
  return "Input device";
}

void write_json(base::json::Writer& writer, const DeviceInfo& device) {
  writer.begin_object();
  writer.field("id", device.id);
  writer.field("name", device.name);
  writer.field("available", device.available);
  writer.end_object();
}

}  // namespace zorvel::input_engine

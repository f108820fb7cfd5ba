#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zorvel/base/error.h"

namespace zorvel::base {

// A 128-bit identifier held as its 16 bytes (networks, organisations, events,
// participants, media).
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts the four text forms: 8-4-4-4-12 hyphenated (36 characters),
  // 32 hexadecimal digits, the hyphenated form in braces, and "urn:uuid:"
  // followed by the hyphenated form; hexadecimal digits of either case.
  static std::optional<Uuid> parse(std::string_view text);

  // A random (version 4) UUID from the cryptographic random source.
  static std::expected<Uuid, Error> random();

  // The lower-case hyphenated 36-character form.
  std::string to_string() const;

  const Bytes& bytes() const { return bytes_; }
  bool is_nil() const;

  auto operator<=>(const Uuid&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace zorvel::base

template <>
struct std::hash<zorvel::base::Uuid> {
  std::size_t operator()(const zorvel::base::Uuid& id) const noexcept;
};

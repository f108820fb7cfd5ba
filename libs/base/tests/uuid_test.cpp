#include "zorvel/base/uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zorvel::base {
namespace {

constexpr std::string_view canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ReadsTheFourTextFormsOfEitherCase) {
  const char* accepted[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410b1426F9247bb680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* text : accepted) {
    const auto id = Uuid::parse(text);
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(id->to_string(), canonical) << text;
  }
}

TEST(Uuid, RefusesOtherTexts) {
  const char* refused[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",     // 35 characters
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",   // 37 characters
      "67e5504-410b1-426f-9247-bb680e5fe0c8",    // hyphen out of place
      "67e55044+10b1-426f-9247-bb680e5fe0c8",    // not a hyphen
      "67e55044-10b1-426f-9247-bb680e5fe0cg",    // not hexadecimal
      "67e5504410b1426f9247bb680e5fe0c",         // 31 digits
      "67e5504410b1426f9247bb680e5fe0c-",        // hyphen among 32
      "{67e55044-10b1-426f-9247-bb680e5fe0c8)",  // wrong closing brace
      "(67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67e5504410b1426f9247bb680e5fe0c8}",      // braces around the short form
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
  };
  for (const char* text : refused) EXPECT_FALSE(Uuid::parse(text).has_value()) << '"' << text << '"';
}

TEST(Uuid, WritesLowerCaseHyphenatedText) {
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid().is_nil());
  Uuid::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xf0 + i);
  EXPECT_EQ(Uuid(bytes).to_string(), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
  EXPECT_FALSE(Uuid(bytes).is_nil());
}

TEST(Uuid, RandomIdsAreVersionFourAndDistinct) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = Uuid::random();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->bytes()[6] >> 4, 4);
    EXPECT_EQ(id->bytes()[8] & 0xc0, 0x80);
    EXPECT_TRUE(seen.insert(*id).second);
    EXPECT_EQ(Uuid::parse(id->to_string()), id);
  }
}

}  // namespace
}  // namespace zorvel::base

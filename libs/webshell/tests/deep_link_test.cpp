#include "zorvel/webshell/deep_link.h"

#include <gtest/gtest.h>

namespace zorvel::webshell {
namespace {

TEST(DeepLinkTest, UrlsOfConfiguredSchemesAmongArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* what;
    Args argv;
    Args urls;
  };
  const Args schemes = {"zorvel"};
  const Case cases[] = {
      {"the return link", {"/usr/bin/zorvel", "zorvel://auth/complete"}, {"zorvel://auth/complete"}},
      {"with a query", {"zorvel", "zorvel://auth/complete?x=1"}, {"zorvel://auth/complete?x=1"}},
      {"scheme in capitals", {"zorvel", "ZORVEL://auth/complete"}, {"ZORVEL://auth/complete"}},
      {"program alone", {"zorvel"}, {}},
      {"nothing", {}, {}},
      {"the program path is not an argument", {"zorvel://auth/complete"}, {}},
      {"another scheme", {"zorvel", "https://example.com"}, {}},
      {"a file name", {"zorvel", "notes.txt"}, {}},
      {"a switch", {"zorvel", "--overlay-smoke"}, {}},
      {"scheme prefix only", {"zorvel", "zorvelx://a"}, {}},
      {"invalid text", {"zorvel", "zorvel://a\xff"}, {}},
      {"several", {"zorvel", "zorvel://a", "x", "zorvel:b"}, {"zorvel://a", "zorvel:b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeepLink::urls_of(schemes, c.argv), c.urls) << c.what;
  }
  EXPECT_TRUE(DeepLink::urls_of({}, {"zorvel", "zorvel://auth/complete"}).empty());
}

TEST(DeepLinkTest, RegisteringWithoutARegistrarFails) {
  DeepLink plugin;
  const auto result = plugin.register_schemes();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no scheme registrar is installed");
  std::vector<std::string> seen;
  plugin.set_registrar([&](const std::vector<std::string>& schemes) -> std::expected<void, std::string> {
    seen = schemes;
    return {};
  });
  EXPECT_TRUE(plugin.register_schemes().has_value());
}

}  // namespace
}  // namespace zorvel::webshell

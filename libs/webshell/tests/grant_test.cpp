#include "zorvel/webshell/grant.h"

#include <gtest/gtest.h>

#include "window_impl.h"

namespace zorvel::webshell {
namespace {

TEST(GlobMatchTest, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"https://*", "https://example.com/a?b#c", true},
      {"https://*", "http://example.com", false},
      {"https://*", "https:/", false},
      {"mailto:*", "mailto:", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "acb", false},
      {"a*c", "abcbc", true},
      {"*.example", "x.example", true},
      {"*.example", "x.example.evil", false},
      {"over*", "overlay", true},
      {"", "", true},
      {"", "x", false},
      {"**", "x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

CapabilityGrant sample_grant() {
  return CapabilityGrant{
      .windows = {"main", "overlay"},
      .commands = {"plugin:window|minimize", "plugin:window|is_maximized", "plugin:opener|open_url"},
      .opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"},
  };
}

TEST(ShellCommandCheckTest, Table) {
  struct Case {
    const char* key;
    const char* label;
    bool from_app;
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {"plugin:window|minimize", "main", true, nullptr},
      {"plugin:window|is_maximized", "overlay", true, nullptr},
      {"plugin:window|minimize", "settings", true,
       "shell command \"plugin:window|minimize\" is not allowed for window \"settings\""},
      {"plugin:window|minimize", "main", false,
       "shell command \"plugin:window|minimize\" refused: the page is not of the app's origin"},
      {"plugin:updater|check", "main", true, "shell command \"plugin:updater|check\" is not allowed"},
      {"plugin:deep-link|get_current", "main", true, "shell command \"plugin:deep-link|get_current\" is not allowed"},
      {"plugin:window|Minimize", "main", true, "shell command \"plugin:window|Minimize\" is not allowed"},
      {"plugin:window|minimize ", "main", true, "shell command \"plugin:window|minimize \" is not allowed"},
  };
  const CapabilityGrant grant = sample_grant();
  for (const Case& c : cases) {
    const auto result = check_shell_command(grant, c.key, c.label, c.from_app);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.key << " from " << c.label << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.key << " from " << c.label;
      EXPECT_EQ(result.error(), c.refusal);
    }
  }
}

TEST(ShellCommandCheckTest, WindowPatternsAreGlobs) {
  CapabilityGrant grant = sample_grant();
  grant.windows = {"panel-*"};
  EXPECT_TRUE(check_shell_command(grant, "plugin:window|minimize", "panel-1", true));
  EXPECT_FALSE(check_shell_command(grant, "plugin:window|minimize", "main", true));
  grant.windows.clear();
  EXPECT_FALSE(check_shell_command(grant, "plugin:window|minimize", "main", true));
}

TEST(OpenerUrlCheckTest, Table) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/page", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+331234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zorvel://auth/complete", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  const CapabilityGrant grant = sample_grant();
  for (const auto& c : cases) {
    const auto result = check_opener_url(grant, c.url);
    EXPECT_EQ(result.has_value(), c.allowed) << c.url;
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), std::string("URL is not allowed to be opened: ") + c.url);
    }
  }
}

TEST(AppOriginTest, Table) {
  const struct {
    const char* uri;
    bool app;
    bool navigable;
  } cases[] = {
      {"zorvel-app://localhost/index.html", true, true},
      {"zorvel-app://localhost/", true, true},
      {"zorvel-app://localhost", true, true},
      {"zorvel-app://localhost?x=1", true, true},
      {"zorvel-app://localhost#top", true, true},
      {"zorvel-app://localhost:8080/index.html", false, false},
      {"zorvel-app://localhost.evil/index.html", false, false},
      {"zorvel-app://other/index.html", false, false},
      {"zorvel-app:/localhost/index.html", false, false},
      {"https://localhost/index.html", false, false},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"about:blank#x", false, false},
      {"data:text/html,<p>", false, false},
      {"file:///tmp/x.html", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_url(c.uri), c.app) << c.uri;
    EXPECT_EQ(detail::navigation_allowed(c.uri), c.navigable) << c.uri;
  }
}

TEST(PageUrlTest, Table) {
  const struct {
    const char* url;
    const char* page;  // nullptr: refused
  } cases[] = {
      {"index.html", "zorvel-app://localhost/index.html"},
      {"/index.html", "zorvel-app://localhost/index.html"},
      {"pages/a.html?x=1", "zorvel-app://localhost/pages/a.html?x=1"},
      {"zorvel-app://localhost/index.html", "zorvel-app://localhost/index.html"},
      {"https://example.com/", nullptr},
      {"//example.com/index.html", nullptr},
      {"file:///tmp/index.html", nullptr},
  };
  for (const auto& c : cases) {
    const auto page = detail::page_url(c.url);
    if (c.page == nullptr) {
      EXPECT_FALSE(page.has_value()) << c.url;
    } else {
      ASSERT_TRUE(page.has_value()) << c.url;
      EXPECT_EQ(*page, c.page);
    }
  }
}

}  // namespace
}  // namespace zorvel::webshell

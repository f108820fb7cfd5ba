#include "program/page_assets.h"

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "page_asset_names.h"

namespace zorvel::desktop {
namespace {

using namespace std::string_literals;

std::vector<unsigned char> brotli(std::string_view plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::array<unsigned char, 64> text{};
  int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(n)) + "'";
}

std::string script_src(std::string_view policy) {
  std::size_t at = policy.find("script-src");
  if (at == std::string_view::npos) return {};
  std::size_t end = policy.find(';', at);
  return std::string(policy.substr(at, end == std::string_view::npos ? end : end - at));
}

constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self' data: asset: http://asset.localhost https://cdn.example; "
    "style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost; script-src 'self'";

// A small table built at test time; contents name their entry.
class Fixture {
 public:
  Fixture() {
    add("/index.html", "<!doctype html><title>page</title>");
    add("/assets/main.js", "main script");
    add("/assets/style.css", "body{}");
    add("/docs.html", "docs page");
    add("/guide/index.html", "guide page");
    add("/assets/logo.png", "\x89PNG\r\n\x1a\nlogo"s);
    add_raw("/assets/damaged.js", {0x1b, 0xff, 0x00, 0x13, 0x37, 0x00});
    std::vector<unsigned char> truncated = brotli(std::string(20000, 'x') + "tail");
    truncated.resize(truncated.size() / 2);
    add_raw("/assets/truncated.css", truncated);
    std::vector<unsigned char> trailing = brotli("trailing");
    trailing.push_back(0);
    add_raw("/assets/trailing.js", trailing);
    rebuild();
  }

  void add(std::string_view key, std::string_view plain) { add_raw(key, brotli(plain)); }

  void add_raw(std::string_view key, std::vector<unsigned char> bytes) {
    keys_.emplace_back(key);
    data_.push_back(std::move(bytes));
    rebuild();
  }

  void set_page_digests(std::string_view page, std::vector<std::string_view> digests) {
    page_lists_.push_back(std::move(digests));
    page_names_.emplace_back(page);
    rebuild();
  }

  const PageAssetSet& set() const { return set_; }

 private:
  void rebuild() {
    entries_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], data_[i]});
    pages_.clear();
    for (std::size_t i = 0; i < page_names_.size(); ++i) pages_.push_back({page_names_[i], page_lists_[i]});
    set_ = {entries_, globals_, pages_};
  }

  std::deque<std::string> keys_;
  std::deque<std::vector<unsigned char>> data_;
  std::vector<PageAssetEntry> entries_;
  std::array<std::string_view, 3> globals_{"'sha256-main'", "'sha256-window'", "'sha256-help'"};
  std::deque<std::string> page_names_;
  std::deque<std::vector<std::string_view>> page_lists_;
  std::vector<PageScriptDigests> pages_;
  PageAssetSet set_;
};

TEST(PageAssetKey, FollowsTheRequestPathRules) {
  struct Case {
    std::string_view path;
    std::string key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"//", "/index.html"},
      {"index.html", "/index.html"},
      {"/assets/index-CBn_srtA.js/", "/assets/index-CBn_srtA.js"},
      {"/some%20thing", "/some thing"},
      {"%2Fassets%2Fmain.js", "/assets/main.js"},
      {"/%C3%A9t%C3%A9", "/\xC3\xA9t\xC3\xA9"},
      {"/bad%zz", "/bad%zz"},
      {"/cut%4", "/cut%4"},
      {"/%", "/%"},
      {"/%FF", "/\xEF\xBF\xBD"},
      {"/%E2%82", "/\xEF\xBF\xBD"},
      {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/a%E2%82%ACb", "/a\xE2\x82\xAC" "b"},
      {"/a//", "/a/"},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_key_for_path(c.path), c.key) << "path: " << c.path;
}

TEST(PageAssetsLookup, AnswersEveryPathWithAnEntryOrThePage) {
  Fixture fixture;
  PageAssets assets(fixture.set(), std::string(kPolicy));
  struct Case {
    std::string_view path;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"/", "<!doctype html><title>page</title>"},
      {"", "<!doctype html><title>page</title>"},
      {"/nowhere/at/all", "<!doctype html><title>page</title>"},
      {"/assets/main.js", "main script"},
      {"/assets/main.js/", "main script"},
      {"/assets/ma%69n.js", "main script"},
      {"/docs", "docs page"},
      {"/guide", "guide page"},
      {"/guide/", "guide page"},
      {"/assets/damaged.js", "<!doctype html><title>page</title>"},
      {"/assets/truncated.css", "<!doctype html><title>page</title>"},
      {"/assets/trailing.js", "<!doctype html><title>page</title>"},
  };
  for (const Case& c : cases) {
    std::optional<PageAsset> asset = assets.get(c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->bytes, c.bytes) << c.path;
  }
}

TEST(PageAssetsLookup, FindsNothingWhenThePageItselfIsDamaged) {
  Fixture fixture;
  PageAssetSet set = fixture.set();
  std::vector<PageAssetEntry> entries(set.entries.begin(), set.entries.end());
  const unsigned char junk[] = {0xde, 0xad, 0xbe, 0xef};
  entries.front().compressed = junk;
  set.entries = entries;
  PageAssets assets(set, std::string(kPolicy));
  EXPECT_FALSE(assets.get("/nowhere"));
  EXPECT_TRUE(assets.get("/assets/main.js"));
}

TEST(PageAssetsLookup, GivesMimeTypesByExtensionThenBytes) {
  struct Case {
    std::string_view key;
    std::string bytes;
    std::string_view mime;
  };
  const Case cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/index-CBn_srtA.js", "export{}", "text/javascript"},
      {"/assets/index-DFb3L2Va.css", "body{}", "text/css"},
      {"/assets/favicon.png", "\x89PNG\r\n\x1a\n", "image/png"},
      {"/assets/FAVICON.PNG", "\x89PNG\r\n\x1a\n", "image/png"},
      {"/assets/voice-wave.svg", "<svg/>", "image/svg+xml"},
      {"/data.json", "{}", "application/json"},
      {"/icon.ico", "\0\0\1\0"s, "image/vnd.microsoft.icon"},
      {"/font.woff2", "wOF2", "font/woff2"},
      {"/picture", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/photo.unknown", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"/page", "  <!DOCTYPE html><html>", "text/html"},
      {"/notes", "plain words, \xC3\xA9t\xC3\xA9", "text/plain"},
      {"/blob", "\x01\x02\0\x03"s, "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_type_for(c.key, c.bytes), c.mime) << c.key;

  Fixture fixture;
  PageAssets assets(fixture.set(), std::string(kPolicy));
  EXPECT_EQ(assets.get("/assets/logo.png")->mime_type, "image/png");
  EXPECT_EQ(assets.get("/unknown.png")->mime_type, "text/html");
}

TEST(PageAssetsPolicy, PagesCarryTheCompletedPolicyAndOtherFilesNone) {
  Fixture fixture;
  PageAssets assets(fixture.set(), std::string(kPolicy));
  std::optional<PageAsset> page = assets.get("/");
  ASSERT_TRUE(page && page->content_security_policy);
  EXPECT_EQ(*page->content_security_policy,
            "default-src 'self'; img-src 'self' data: asset: http://asset.localhost https://cdn.example; "
            "style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost; "
            "script-src 'self' 'sha256-main' 'sha256-window' 'sha256-help'");
  EXPECT_EQ(page->content_security_policy->find("nonce"), std::string::npos);
  EXPECT_FALSE(assets.get("/assets/main.js")->content_security_policy);
  EXPECT_TRUE(assets.get("/docs")->content_security_policy);
}

TEST(PageAssetsPolicy, CompletesScriptAndStyleSources) {
  struct Case {
    std::string_view base;
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
    std::string_view policy;
  };
  const Case cases[] = {
      {"script-src 'self'", {"'sha256-a'"}, {}, "script-src 'self' 'sha256-a'"},
      {"script-src https://x", {"'sha256-a'"}, {}, "script-src https://x 'self' 'sha256-a'"},
      {"default-src 'self'", {"'sha256-a'"}, {}, "default-src 'self'; script-src 'self' 'sha256-a'"},
      {"", {}, {}, "script-src 'self'"},
      {"  default-src 'self' ;;  Script-Src   'self'  ; ", {"'sha256-a'", "'sha256-a'"}, {},
       "default-src 'self'; Script-Src 'self' 'sha256-a'"},
      {"style-src 'self'; script-src 'self'", {"'nonce-s'"}, {"'nonce-t'"},
       "style-src 'self' 'nonce-t'; script-src 'self' 'nonce-s'"},
      {"script-src 'self'", {}, {"'nonce-t'"}, "script-src 'self'; style-src 'nonce-t'"},
  };
  for (const Case& c : cases) EXPECT_EQ(complete_policy(c.base, c.scripts, c.styles), c.policy) << c.base;
}

TEST(PageAssetsPolicy, AddsThePagesOwnDigestsAfterTheGlobalOnes) {
  Fixture fixture;
  fixture.set_page_digests("/docs.html", {"'sha256-inline'"});
  EXPECT_EQ(script_digests_for(fixture.set(), "/docs.html"),
            (std::vector<std::string>{"'sha256-main'", "'sha256-window'", "'sha256-help'", "'sha256-inline'"}));
  EXPECT_EQ(script_digests_for(fixture.set(), "/index.html").size(), 3u);
  PageAssets assets(fixture.set(), "script-src 'self'");
  EXPECT_EQ(*assets.get("/docs")->content_security_policy,
            "script-src 'self' 'sha256-main' 'sha256-window' 'sha256-help' 'sha256-inline'");
}

TEST(PageAssetsPolicy, StampsNoncePlaceholdersWithAFreshNonceEachTime) {
  Fixture fixture;
  fixture.add("/nonce.html", "<script nonce=\"" + std::string(kScriptNoncePlaceholder) + "\"></script><style nonce=\"" +
                                 std::string(kStyleNoncePlaceholder) + "\"></style><script nonce=\"" +
                                 std::string(kScriptNoncePlaceholder) + "\"></script>");
  PageAssets assets(fixture.set(), "style-src 'self'; script-src 'self'");
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    std::optional<PageAsset> page = assets.get("/nonce.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bytes.find("__ZORVEL_"), std::string::npos);
    std::size_t at = page->bytes.find("nonce=\"") + 7;
    std::string script_nonce = page->bytes.substr(at, page->bytes.find('"', at) - at);
    EXPECT_GE(script_nonce.size(), 22u);
    EXPECT_EQ(page->bytes.rfind("<script nonce=\"" + script_nonce), page->bytes.rfind("<script"));
    const std::string& policy = *page->content_security_policy;
    EXPECT_NE(script_src(policy).find("'nonce-" + script_nonce + "'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("style-src 'self' 'nonce-"), std::string::npos) << policy;
    EXPECT_EQ(script_src(policy).find("'nonce-", script_src(policy).find("'nonce-") + 1), std::string::npos);
    seen.insert(script_nonce);
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST(PageAssetsDecompress, RestoresLargeStreamsAndRefusesDamagedOnes) {
  std::string plain;
  for (int i = 0; i < 50000; ++i) plain += std::to_string(i * 7919 % 10007);
  EXPECT_EQ(decompress_asset(brotli(plain)), plain);
  EXPECT_EQ(decompress_asset(brotli("")), "");
  EXPECT_FALSE(decompress_asset({}));
  std::vector<unsigned char> cut = brotli(plain);
  cut.pop_back();
  EXPECT_FALSE(decompress_asset(cut));
}

// The table the program ships.

using page_asset_names::kFiles;
using page_asset_names::kScripts;

std::string shipped(std::string_view key) {
  const PageAssetSet& set = embedded_page_assets();
  for (const PageAssetEntry& entry : set.entries) {
    if (entry.key == key) return decompress_asset(entry.compressed).value_or("");
  }
  return {};
}

TEST(EmbeddedPageAssets, HoldsTheElevenFilesAndTheirScriptDigests) {
  const PageAssetSet& set = embedded_page_assets();
  std::vector<std::string_view> keys;
  for (const PageAssetEntry& entry : set.entries) keys.push_back(entry.key);
  std::ranges::sort(keys);
  std::vector<std::string_view> expected(kFiles.begin(), kFiles.end());
  std::ranges::sort(expected);
  EXPECT_EQ(keys, expected);
  for (std::string_view key : kFiles) EXPECT_FALSE(shipped(key).empty()) << key;

  ASSERT_EQ(set.script_digests.size(), 3u);
  for (std::size_t i = 0; i < kScripts.size(); ++i) {
    EXPECT_EQ(set.script_digests[i], sha256_source(shipped(kScripts[i]))) << kScripts[i];
  }
  for (std::string_view digest : set.script_digests) EXPECT_EQ(digest.size(), 53u);
  ASSERT_EQ(set.page_digests.size(), 1u);
  EXPECT_EQ(set.page_digests[0].page, "/index.html");
  EXPECT_TRUE(set.page_digests[0].digests.empty());
}

TEST(EmbeddedPageAssets, ServesThePageWithItsScriptBeforeItsStyleSheet) {
  PageAssets assets(embedded_page_assets(), std::string(kPolicy));
  std::optional<PageAsset> page = assets.get("index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html");
  const std::string& html = page->bytes;
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>ZORVEL</title>"), std::string::npos);
  std::size_t script = html.find("<script type=\"module\" crossorigin src=\"" + std::string(kScripts[0]) + "\">");
  std::size_t style = html.find("<link rel=\"stylesheet\" crossorigin href=\"/assets/index-DFb3L2Va.css\">");
  ASSERT_NE(script, std::string::npos);
  ASSERT_NE(style, std::string::npos);
  EXPECT_LT(script, style);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  const PageAssetSet& set = embedded_page_assets();
  EXPECT_EQ(script_src(*page->content_security_policy),
            "script-src 'self' " + std::string(set.script_digests[0]) + " " + std::string(set.script_digests[1]) +
                " " + std::string(set.script_digests[2]));
  EXPECT_EQ(assets.get(std::string(kScripts[0]) + "/")->mime_type, "text/javascript");
  EXPECT_EQ(assets.get("/assets/voice-wave.svg")->mime_type, "image/svg+xml");
}

struct Pixels {
  int width = 0;
  int height = 0;
  bool alpha = false;
  std::string rgba;
};

Pixels decode_png(const std::string& bytes) {
  Pixels out;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    out.alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < out.height && out.alpha; ++y) {
      out.rgba.append(reinterpret_cast<const char*>(data + y * stride), static_cast<std::size_t>(out.width) * 4);
    }
  }
  g_object_unref(loader);
  return out;
}

TEST(EmbeddedPageAssets, WindowIconIsTheSmallFaviconsPixels) {
  Pixels large = decode_png(shipped("/assets/favicon.png"));
  EXPECT_EQ(large.width, 512);
  EXPECT_EQ(large.height, 512);
  EXPECT_TRUE(large.alpha);
  Pixels small = decode_png(shipped("/assets/favicon-32.png"));
  ASSERT_EQ(small.width, 32);
  ASSERT_EQ(small.height, 32);
  ASSERT_TRUE(small.alpha);

  std::ifstream in(std::filesystem::path(ZORVEL_SOURCE_DIR) / "apps/desktop/native/icons/window-icon.rgba",
                   std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(raw.size(), 4096u);
  EXPECT_TRUE(raw == small.rgba);
}

}  // namespace
}  // namespace zorvel::desktop

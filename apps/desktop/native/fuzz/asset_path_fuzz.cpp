// Feeds arbitrary request paths (as the web view hands them over, still
// percent-encoded) to the page's asset lookup over a small table of its own.
// The key of a path is "/"-rooted, well-formed UTF-8; every answer is one of
// the table's files, with a MIME type, and HTML pages come with their policy
// and without nonce placeholders. The same bytes, taken as a compressed
// entry, must decompress or be refused without harm.

#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program/page_assets.h"

namespace {

using zorvel::desktop::PageAssetEntry;
using zorvel::desktop::PageAssets;
using zorvel::desktop::PageAssetSet;
using zorvel::desktop::PageScriptDigests;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "asset_path_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct File {
  std::string key;
  std::string content;
  std::vector<unsigned char> compressed;
};

std::vector<File>& files() {
  static std::vector<File> table = [] {
    std::vector<File> out = {
        {"/index.html", "<!doctype html><script nonce=\"__ZORVEL_SCRIPT_NONCE__\">1</script>", {}},
        {"/docs.html", "<!doctype html><style nonce=\"__ZORVEL_STYLE_NONCE__\"></style>", {}},
        {"/help/index.html", "<html><p>help</p></html>", {}},
        {"/assets/app.js", "export const x = 1;", {}},
        {"/assets/app.CSS", "body{}", {}},
        {"/assets/logo", "\x89PNG\r\n\x1a\n....", {}},
        {"/caf\xC3\xA9 menu.txt", "menu", {}},
        {"/data", std::string("\0\1\2", 3), {}},
    };
    for (File& file : out) {
      std::size_t size = BrotliEncoderMaxCompressedSize(file.content.size());
      file.compressed.resize(size);
      if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                 file.content.size(), reinterpret_cast<const uint8_t*>(file.content.data()), &size,
                                 file.compressed.data())) {
        fail("cannot compress", file.key);
      }
      file.compressed.resize(size);
    }
    return out;
  }();
  return table;
}

const PageAssets& assets() {
  static const std::vector<PageAssetEntry> entries = [] {
    std::vector<PageAssetEntry> out;
    for (const File& file : files()) out.push_back({file.key, file.compressed});
    return out;
  }();
  static constexpr std::string_view kGlobal[] = {"'sha256-main'"};
  static constexpr std::string_view kDocs[] = {"'sha256-docs'"};
  static const PageScriptDigests kPages[] = {{"/docs.html", kDocs}};
  static const PageAssetSet set{entries, kGlobal, kPages};
  static const PageAssets lookup(set, "default-src 'self'");
  return lookup;
}

bool well_formed_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// The file's content, with a fresh nonce where it holds a placeholder.
bool serves(const File& file, const std::string& bytes) {
  for (std::string_view placeholder :
       {zorvel::desktop::kScriptNoncePlaceholder, zorvel::desktop::kStyleNoncePlaceholder}) {
    const auto at = file.content.find(placeholder);
    if (at == std::string::npos) continue;
    const std::string_view before = std::string_view(file.content).substr(0, at);
    const std::string_view after = std::string_view(file.content).substr(at + placeholder.size());
    constexpr std::size_t kNonceLength = 24;  // 16 random bytes in base64
    return bytes.size() == before.size() + kNonceLength + after.size() && bytes.starts_with(before) &&
           bytes.ends_with(after);
  }
  return bytes == file.content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const std::string key = zorvel::desktop::asset_key_for_path(path);
  if (!key.starts_with('/')) fail("key without a leading slash", key);
  if (!well_formed_utf8(key)) fail("key is not UTF-8", key);

  // The first of the key's candidates that the table holds is served.
  const File* expected = nullptr;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    for (const File& file : files()) {
      if (expected == nullptr && file.key == candidate) expected = &file;
    }
  }
  const auto asset = assets().get(path);
  if (!asset) fail("no answer although the table has an index", path);
  if (!serves(*expected, asset->bytes)) fail("answered other bytes than the file of its key", key);
  if (asset->mime_type.empty()) fail("no MIME type", path);
  const bool html = expected->key.ends_with(".html");
  if (html != asset->content_security_policy.has_value()) fail("policy on the wrong kind of file", expected->key);
  if (html && asset->content_security_policy->find("script-src 'self' 'sha256-main'") == std::string::npos) {
    fail("policy without the page's scripts", *asset->content_security_policy);
  }

  const auto bytes = std::span(data, size);
  if (const auto inflated = zorvel::desktop::decompress_asset(bytes)) {
    if (zorvel::desktop::mime_type_for("/x", *inflated).empty()) fail("no MIME type for content", path);
  }
  return 0;
}

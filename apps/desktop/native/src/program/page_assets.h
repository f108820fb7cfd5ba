#pragma once
// The page's files, stored brotli-compressed inside the program, and the
// lookup that answers the web view's requests for the application's origin.
// Everything here is immutable or stateless: callable from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<zorvel/webshell/context.h>)
#include <zorvel/webshell/context.h>
#endif

namespace zorvel::desktop {

// One stored file: its URL path (beginning with "/") and compressed bytes.
struct PageAssetEntry {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

// The digests of one HTML page's own inline scripts.
struct PageScriptDigests {
  std::string_view page;
  std::span<const std::string_view> digests;
};

// A read-only asset table with the digests the page's policy needs. Digests
// are CSP hash sources ("'sha256-…'").
struct PageAssetSet {
  std::span<const PageAssetEntry> entries;
  // Main script, window chunk, help chunk.
  std::span<const std::string_view> script_digests;
  std::span<const PageScriptDigests> page_digests;
};

// The table generated from the page's build output.
const PageAssetSet& embedded_page_assets();

// What the asset service sends back for one request; content_security_policy
// is set only for HTML pages. The shell's own answer type when the shell
// library is part of the build.
#if __has_include(<zorvel/webshell/context.h>)
using PageAsset = webshell::Asset;
#else
struct PageAsset {
  std::string bytes;
  std::string mime_type;
  std::optional<std::string> content_security_policy;
};
#endif

// Pages may carry these; each is replaced by a fresh nonce per request.
inline constexpr std::string_view kScriptNoncePlaceholder = "__ZORVEL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__ZORVEL_STYLE_NONCE__";

// The table key a request path asks for first: one trailing "/" removed,
// percent-decoded (invalid UTF-8 replaced by U+FFFD), one leading "/"
// removed, empty meaning "index.html", then "/" prefixed.
std::string asset_key_for_path(std::string_view request_path);

// Whole brotli stream, or nothing when it is damaged or truncated.
std::optional<std::string> decompress_asset(std::span<const unsigned char> compressed);

// MIME type from the key's extension, or from the bytes when the extension
// says nothing.
std::string mime_type_for(std::string_view key, std::string_view bytes);

// The global digests followed by the page's own list.
std::vector<std::string> script_digests_for(const PageAssetSet& set, std::string_view page_key);

// The policy with "'self'" (when missing) and `script_sources` added to
// "script-src" and `style_sources` to "style-src"; a missing directive is
// appended. Directive order is kept and directives are joined by "; ".
std::string complete_policy(std::string_view base_policy, std::span<const std::string> script_sources,
                            std::span<const std::string> style_sources);

class PageAssets {
 public:
  // `base_policy` is the manifest's content security policy.
  PageAssets(const PageAssetSet& set, std::string base_policy);

  // Tries the key, key + ".html", key + "/index.html", then "/index.html";
  // an entry that does not decompress counts as absent. Nothing when even
  // "/index.html" is absent or damaged.
  std::optional<PageAsset> get(std::string_view request_path) const;

 private:
  const PageAssetSet& set_;
  std::string base_policy_;
};

}  // namespace zorvel::desktop

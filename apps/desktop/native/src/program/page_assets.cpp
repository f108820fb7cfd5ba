#include "program/page_assets.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace zorvel::desktop {
namespace {

constexpr std::size_t kBufferSize = 4096;
constexpr std::string_view kIndexKey = "/index.html";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%zz" and a cut-off "%4" stay as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Each maximal invalid subsequence becomes one U+FFFD.
std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t good = 1;
    while (good < length && i + good < text.size()) {
      unsigned char c = byte(i + good);
      unsigned char lo = good == 1 ? low : 0x80;
      unsigned char hi = good == 1 ? high : 0xBF;
      if (c < lo || c > hi) break;
      ++good;
    }
    if (good == length) {
      out.append(text.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
  return out;
}

std::string lower_extension(std::string_view key) {
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return ext;
}

std::optional<std::string_view> mime_for_extension(std::string_view ext) {
  struct Row {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr std::array<Row, 19> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  for (const Row& row : kTypes) {
    if (row.ext == ext) return row.mime;
  }
  return std::nullopt;
}

std::optional<std::string_view> mime_for_bytes(std::string_view bytes) {
  struct Signature {
    std::string_view magic;
    std::string_view mime;
  };
  static constexpr std::array<Signature, 8> kSignatures{{
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string_view("\0asm", 4), "application/wasm"},
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
      {std::string_view("\0\0\1\0", 4), "image/vnd.microsoft.icon"},
  }};
  for (const Signature& sig : kSignatures) {
    if (bytes.starts_with(sig.magic)) return sig.mime;
  }
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

bool looks_like_text(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) return false;
  return replace_invalid_utf8(bytes) == bytes;
}

std::optional<std::string> random_nonce() {
  std::array<unsigned char, 16> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::nullopt;
  std::array<unsigned char, 25> text{};
  int length = EVP_EncodeBlock(text.data(), raw.data(), static_cast<int>(raw.size()));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  bool found = false;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    found = true;
  }
  return found;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string> split_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  constexpr std::string_view kSpace = " \t\r\n\f";
  std::size_t at = 0;
  while ((at = text.find_first_not_of(kSpace, at)) != std::string_view::npos) {
    std::size_t end = text.find_first_of(kSpace, at);
    tokens.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end;
  }
  return tokens;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return lower(x) == lower(y);
  });
}

const PageAssetEntry* find_entry(const PageAssetSet& set, std::string_view key) {
  auto it = std::ranges::find(set.entries, key, &PageAssetEntry::key);
  return it == set.entries.end() ? nullptr : &*it;
}

}  // namespace

std::string asset_key_for_path(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = replace_invalid_utf8(percent_decode(request_path));
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return "/" + path;
}

std::optional<std::string> decompress_asset(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  std::array<uint8_t, kBufferSize> buffer{};
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const uint8_t* next_in = nullptr;
  for (;;) {
    if (available_in == 0 && offset < compressed.size()) {
      // Feed the stream a slice at a time.
      std::size_t slice = std::min(kBufferSize, compressed.size() - offset);
      next_in = compressed.data() + offset;
      available_in = slice;
      offset += slice;
    }
    std::size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what was stored.
        if (available_in != 0 || offset != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset == compressed.size()) return std::nullopt;
        continue;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::string mime_type_for(std::string_view key, std::string_view bytes) {
  if (auto mime = mime_for_extension(lower_extension(key))) return std::string(*mime);
  if (auto mime = mime_for_bytes(bytes)) return std::string(*mime);
  if (trim(bytes).starts_with("<!") || trim(bytes).starts_with("<html")) return "text/html";
  return looks_like_text(bytes) ? "text/plain" : "application/octet-stream";
}

std::vector<std::string> script_digests_for(const PageAssetSet& set, std::string_view page_key) {
  std::vector<std::string> digests(set.script_digests.begin(), set.script_digests.end());
  for (const PageScriptDigests& page : set.page_digests) {
    if (page.page == page_key) digests.insert(digests.end(), page.digests.begin(), page.digests.end());
  }
  return digests;
}

std::string complete_policy(std::string_view base_policy, std::span<const std::string> script_sources,
                            std::span<const std::string> style_sources) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;
  std::size_t at = 0;
  while (at <= base_policy.size()) {
    std::size_t end = base_policy.find(';', at);
    std::string_view part = trim(base_policy.substr(at, end == std::string_view::npos ? end : end - at));
    if (!part.empty()) {
      std::vector<std::string> tokens = split_tokens(part);
      Directive directive{tokens.front(), {tokens.begin() + 1, tokens.end()}};
      directives.push_back(std::move(directive));
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }

  auto add_to = [&](std::string_view name, std::span<const std::string> sources, bool with_self) {
    auto it = std::ranges::find_if(directives, [&](const Directive& d) { return iequals(d.name, name); });
    if (it == directives.end()) {
      if (sources.empty() && !with_self) return;
      directives.push_back({std::string(name), {}});
      it = directives.end() - 1;
    }
    auto add = [&](std::string_view source) {
      if (std::ranges::find(it->sources, source) == it->sources.end()) it->sources.emplace_back(source);
    };
    if (with_self) add("'self'");
    for (const std::string& source : sources) add(source);
  };
  add_to("script-src", script_sources, true);
  add_to("style-src", style_sources, false);

  std::string policy;
  for (const Directive& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const std::string& source : directive.sources) {
      policy += ' ';
      policy += source;
    }
  }
  return policy;
}

PageAssets::PageAssets(const PageAssetSet& set, std::string base_policy)
    : set_(set), base_policy_(std::move(base_policy)) {}

std::optional<PageAsset> PageAssets::get(std::string_view request_path) const {
  std::string key = asset_key_for_path(request_path);
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", std::string(kIndexKey)};
  for (const std::string& candidate : candidates) {
    const PageAssetEntry* entry = find_entry(set_, candidate);
    if (!entry) continue;
    std::optional<std::string> bytes = decompress_asset(entry->compressed);
    if (!bytes) {
      std::fprintf(stderr, "page asset %.*s is damaged; trying the next candidate\n",
                   static_cast<int>(entry->key.size()), entry->key.data());
      continue;
    }
    std::string mime_type = mime_type_for(entry->key, *bytes);
    PageAsset asset{std::move(*bytes), std::move(mime_type), std::nullopt};
    if (entry->key.ends_with(".html")) {
      std::vector<std::string> script_sources = script_digests_for(set_, entry->key);
      std::vector<std::string> style_sources;
      auto stamp = [&](std::string_view placeholder, std::vector<std::string>& sources) {
        if (asset.bytes.find(placeholder) == std::string::npos) return;
        // Without a nonce the placeholder stays, and the policy blocks what
        // carries it.
        std::optional<std::string> nonce = random_nonce();
        if (!nonce) {
          std::fprintf(stderr, "page asset %.*s: no random nonce available\n", static_cast<int>(entry->key.size()),
                       entry->key.data());
          return;
        }
        replace_all(asset.bytes, placeholder, *nonce);
        sources.push_back("'nonce-" + *nonce + "'");
      };
      stamp(kScriptNoncePlaceholder, script_sources);
      stamp(kStyleNoncePlaceholder, style_sources);
      asset.content_security_policy = complete_policy(base_policy_, script_sources, style_sources);
    }
    return asset;
  }
  return std::nullopt;
}

}  // namespace zorvel::desktop

#pragma once
// Signed self-updates. The plugin holds the update settings:
// {"endpoints": ["https://…/{{target}}/{{arch}}/{{current_version}}"],
//  "pubkey": "<base64 of a minisign public-key file>"}.
// An `UpdateClient` built from them checks an endpoint for a newer release,
// downloads its package, verifies the package's minisign signature against
// the public key and only then puts it in place of the installed program.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/base/error.h"
#include "zorvel/webshell/minisign.h"
#include "zorvel/webshell/plugin.h"
#include "zorvel/webshell/release.h"

namespace zorvel::webshell {

class Updater final : public Plugin {
public:
  std::string_view name() const override { return "updater"; }
  // Fails the build when the settings are present but malformed.
  std::expected<void, std::string> initialise(App& app, std::string_view settings_json) override;

  // Read-only after initialise; any thread.
  const std::vector<std::string>& endpoints() const { return endpoints_; }
  const std::string& pubkey() const { return pubkey_; }

private:
  std::vector<std::string> endpoints_;
  std::string pubkey_;
};

// The processor architecture this program was built for, as release
// platforms name it ("x86_64", "aarch64", …): the package fetched must be one
// this build's loader can start.
constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  // No release is published for it, so the check finds nothing to install.
  return "unknown";
#endif
}

struct UpdateSettings {
  std::vector<std::string> endpoints;  // https templates, tried in order
  std::string pubkey;                  // base64 of the minisign public-key file
  std::string current_version;
  std::string target = "linux";
  std::string arch{build_arch()};
  std::string ca_file;  // the only authority to trust; empty: the system's store
  // The installed program the package replaces (an AppImage file); empty:
  // this installation cannot replace itself.
  std::string install_path;
  // A package larger than this is refused while it arrives.
  std::uint64_t max_package = 1ull << 30;
  // A release description larger than this is refused before it is read;
  // a real one is a few kilobytes.
  std::uint64_t max_release = 1ull << 20;
};

class UpdateClient {
public:
  // Error "updater_not_configured": no endpoint, a non-https endpoint, no
  // usable public key or no current version.
  static std::expected<UpdateClient, base::Error> build(UpdateSettings settings);

  // The newest release when it is newer than the running version, none
  // otherwise. `limit` bounds the whole check (zero: none). Error
  // "update_check_failed". Blocks; any thread.
  std::expected<std::optional<Release>, base::Error> check(std::chrono::milliseconds limit) const;

  // Whether a package could be put in place. Error "update_not_installable".
  std::expected<void, base::Error> installable() const;

  // For every piece received: its length and the content length when the
  // server gave one.
  using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
  // Downloads, calls `on_finished`, verifies and installs. Errors
  // "download_failed", "download_truncated", "invalid_signature", "wrong_key",
  // "signature_mismatch", "update_not_installable", "install_failed"; the
  // installed program is untouched by each. Blocks; any thread.
  std::expected<void, base::Error> download_and_install(const Release& release, const OnChunk& on_chunk,
                                                        const std::function<void()>& on_finished) const;

  // The endpoint with its placeholders filled.
  std::string endpoint_url(const std::string& endpoint) const;

private:
  UpdateClient(UpdateSettings settings, minisign::PublicKey key)
      : settings_(std::move(settings)), key_(key) {}
  UpdateSettings settings_;
  minisign::PublicKey key_;
};

// Puts `data` in place of the file at `path`: written beside it with its
// mode, synced, then renamed over it, so the file is either the old program
// or the new one. Error "install_failed". Blocks.
std::expected<void, base::Error> replace_file_atomically(const std::string& path, std::string_view data);

}  // namespace zorvel::webshell

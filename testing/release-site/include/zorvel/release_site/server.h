#pragma once
// The release site's double: the project release downloads that the managed
// yt-dlp comes from, over HTTPS on loopback with a certificate from a test
// CA made when it starts. As the real site does, a release download
// ("/<owner>/<repo>/releases/download/<tag>/<asset>") answers with one
// redirect to another host ("localhost") that serves the file. Tests put
// the assets, may make the next answers fail, and read every request with
// its headers. See testing/release-site/README.md.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvel::release_site {

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
};

// One request as it reached the double.
struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  int status = 0;

  std::optional<std::string> header(std::string_view name) const;
};

// How the next release downloads are answered instead of the usual way.
struct Fault {
  // Not 0: the release download answers this status itself (no redirect).
  int status = 0;
  // The redirect goes here instead of to the asset host.
  std::optional<std::string> location;
  // The asset: its header (with the full length) and this many bytes, then
  // nothing until the client goes away.
  std::optional<std::size_t> stall_after;
  // The asset in chunks, without announcing its length.
  bool chunked = false;
};

class Server {
 public:
  // Makes the test CA and the certificate (for 127.0.0.1 and localhost),
  // binds and starts; fails with a message.
  static std::expected<std::unique_ptr<Server>, std::string> start(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>": the release site's base address.
  std::string base_url() const;
  // The test CA's certificate (PEM).
  const std::string& ca_pem() const;
  std::expected<void, std::string> write_ca(const std::string& path) const;

  // Serves `bytes` as the asset `name` of the release `tag` of `repository`
  // ("owner/repo").
  void put_asset(std::string repository, std::string tag, std::string name, std::string bytes);
  // The next `times` release downloads (0: all until cleared) meet `fault`.
  void set_fault(Fault fault, std::size_t times = 0);
  void clear_fault();

  std::vector<Request> requests() const;
  void clear_requests();

  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvel::release_site

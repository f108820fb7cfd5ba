// wss:// room URLs: the server's certificate must chain to the system's
// trust store (here pointed at a test root through SSL_CERT_FILE) and name
// the host of the URL.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "run.h"
#include "scripted_server.h"
#include "zorvel/rtc/room.h"

namespace zorvel::rtc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// A self-signed certificate that is its own root, for `dns_name`.
struct Certificate {
  std::string key_pem;
  std::string cert_pem;
};

Certificate make_certificate(const std::string& dns_name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(dns_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::string san = "DNS:" + dns_name;
  for (auto [nid, value] : {std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")},
                            std::pair{NID_subject_alt_name, san},
                            std::pair{NID_key_usage, std::string("critical,digitalSignature,keyCertSign")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  auto to_pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(size));
    BIO_free(bio);
    return out;
  };
  Certificate out{to_pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); }),
                  to_pem([&](BIO* b) { PEM_write_bio_X509(b, cert); })};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// Answers every connection with a join response over TLS.
class TlsServer {
 public:
  explicit TlsServer(const Certificate& certificate)
      : context_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    context_.use_certificate_chain(asio::buffer(certificate.cert_pem));
    context_.use_private_key(asio::buffer(certificate.key_pem), asio::ssl::context::pem);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    for (;;) {
      asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      beast::websocket::stream<beast::ssl_stream<asio::ip::tcp::socket>> ws(std::move(socket), context_);
      ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;  // the client refused us
      ws.accept(ec);
      if (ec) continue;
      ws.binary(true);
      ws.write(asio::buffer(testing::join_frame()), ec);
      beast::flat_buffer buffer;
      while (!ec) ws.read(buffer, ec);
    }
  }

  asio::io_context io_;
  asio::ssl::context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

class TrustStore {
 public:
  explicit TrustStore(const std::string& pem) {
    path_ = std::filesystem::temp_directory_path() / ("zorvel-rtc-roots-" + std::to_string(getpid()) + ".pem");
    std::ofstream(path_) << pem;
    setenv("SSL_CERT_FILE", path_.c_str(), 1);
  }
  ~TrustStore() {
    unsetenv("SSL_CERT_FILE");
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
};

TEST(Tls, ServerCertificateMustBeTrustedAndNameTheHost) {
  auto localhost = make_certificate("localhost");
  auto elsewhere = make_certificate("elsewhere.example");
  struct Case {
    const char* name;
    const Certificate& served;
    const Certificate& trusted;
    bool joins;
  };
  const Case cases[] = {
      {"trusted and named", localhost, localhost, true},
      {"untrusted", localhost, elsewhere, false},
      {"trusted but for another host", elsewhere, elsewhere, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(c.served);
    TrustStore store(c.trusted.cert_pem);
    RoomOptions options;
    options.join_timeout = std::chrono::seconds(3);
    auto connected = testing::run(
        Room::connect("wss://localhost:" + std::to_string(server.port()), "token", options));
    EXPECT_EQ(connected.has_value(), c.joins) << (connected ? "" : connected.error().message);
    if (connected) {
      EXPECT_TRUE(testing::run(connected->room.close()));
    } else {
      EXPECT_EQ(connected.error().code, "connect_failed");
      EXPECT_NE(connected.error().message.find("TLS"), std::string::npos) << connected.error().message;
    }
  }
}

}  // namespace
}  // namespace zorvel::rtc

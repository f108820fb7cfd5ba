// zorvel-media-double: the media-server double as a program.
//   zorvel-media-double --secret S [--host H] [--port P] [--ping-interval S]
//                       [--ping-timeout S] [--resume-window MS] [--control stdin|none]
//                       [--srtp gcm|aes-cm|both]
//   zorvel-media-double token --secret S --room R --identity I [--name N]
//                       [--ttl S] [--no-publish] [--no-subscribe]
// The secret may also come from ZORVEL_MEDIA_DOUBLE_SECRET.
// Prints "listening HOST:PORT" once ready, then answers one control command
// per stdin line with one stdout line; "quit" or the end of stdin stops it.
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"

namespace {

using zorvel::media_double::Options;
using zorvel::media_double::Server;

struct Args {
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
};

std::optional<Args> parse(int argc, char** argv, int first, std::initializer_list<std::string_view> flag_names) {
  Args args;
  for (int i = first; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) return std::nullopt;
    std::string key(arg.substr(2));
    bool is_flag = false;
    for (auto f : flag_names) is_flag = is_flag || f == key;
    if (is_flag) {
      args.flags[key] = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    args.values[key] = argv[++i];
  }
  return args;
}

std::optional<long> number(const Args& args, const std::string& key, long fallback, long low, long high) {
  auto it = args.values.find(key);
  if (it == args.values.end()) return fallback;
  char* end = nullptr;
  const long v = std::strtol(it->second.c_str(), &end, 10);
  if (it->second.empty() || *end != '\0' || v < low || v > high) return std::nullopt;
  return v;
}

std::string secret_of(const Args& args) {
  if (auto it = args.values.find("secret"); it != args.values.end()) return it->second;
  if (const char* env = std::getenv("ZORVEL_MEDIA_DOUBLE_SECRET")) return env;
  return {};
}

int usage() {
  std::cerr << "usage: zorvel-media-double --secret S [--host H] [--port P] [--ping-interval S] [--ping-timeout S]\n"
               "                           [--resume-window MS] [--control stdin|none] [--srtp gcm|aes-cm|both]\n"
               "       zorvel-media-double token --secret S --room R --identity I [--name N] [--ttl S]\n"
               "                           [--no-publish] [--no-subscribe]\n";
  return 2;
}

int token_command(int argc, char** argv) {
  auto args = parse(argc, argv, 2, {"no-publish", "no-subscribe"});
  if (!args) return usage();
  zorvel::media_double::TokenClaims claims;
  claims.room = args->values["room"];
  claims.identity = args->values["identity"];
  claims.name = args->values["name"];
  claims.can_publish = !args->flags["no-publish"];
  claims.can_subscribe = !args->flags["no-subscribe"];
  const auto ttl = number(*args, "ttl", 0, 0, 10L * 365 * 24 * 3600);
  const std::string secret = secret_of(*args);
  if (claims.room.empty() || claims.identity.empty() || secret.empty() || !ttl) return usage();
  if (*ttl > 0) claims.expires_at = static_cast<std::int64_t>(std::time(nullptr)) + *ttl;
  std::cout << zorvel::media_double::make_token(claims, secret) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "token") return token_command(argc, argv);
  auto args = parse(argc, argv, 1, {});
  if (!args) return usage();

  Options options;
  options.secret = secret_of(*args);
  if (auto it = args->values.find("host"); it != args->values.end()) options.host = it->second;
  const auto port = number(*args, "port", 0, 0, 65535);
  const auto interval = number(*args, "ping-interval", options.ping_interval_s, 1, 3600);
  const auto timeout = number(*args, "ping-timeout", options.ping_timeout_s, 1, 3600);
  const auto window = number(*args, "resume-window", options.resume_window.count(), 0, 3'600'000);
  const std::string control = args->values.contains("control") ? args->values["control"] : "stdin";
  if (!port || !interval || !timeout || !window || (control != "stdin" && control != "none")) return usage();
  options.port = static_cast<std::uint16_t>(*port);
  options.ping_interval_s = static_cast<int>(*interval);
  options.ping_timeout_s = static_cast<int>(*timeout);
  options.resume_window = std::chrono::milliseconds(*window);
  if (auto it = args->values.find("srtp"); it != args->values.end()) {
    if (it->second == "gcm") options.srtp = Options::SrtpSuites::gcm;
    else if (it->second == "aes-cm") options.srtp = Options::SrtpSuites::aes_cm;
    else if (it->second == "both") options.srtp = Options::SrtpSuites::both;
    else return usage();
  }

  // Signals are taken by one thread with sigwait; every other thread,
  // including libwebrtc's, inherits the mask set here.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = Server::start(options);
  if (!server) {
    std::cerr << "media-double: " << server.error() << "\n";
    return 1;
  }
  std::cout << "listening " << options.host << ":" << (*server)->port() << std::endl;

  std::thread signals([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    (*server)->stop();
    std::cout.flush();
    std::_Exit(0);
  });
  signals.detach();

  if (control == "none") {
    for (;;) pause();
  }
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << (*server)->control(line) << std::endl;
  }
  (*server)->stop();
  std::cout.flush();
  std::_Exit(0);
}

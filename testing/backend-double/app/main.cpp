// zorvel-backend-double: the backend double as a program, for local demos.
//   zorvel-backend-double --ca-file PATH [--host H] [--port P] [--threads N]
//                         [--access-ttl S] [--media-url URL] [--media-secret S]
//                         [--world FILE] [--control stdin|none]
// The media secret may also come from ZORVEL_MEDIA_DOUBLE_SECRET. Writes the
// test CA's certificate to PATH, prints "listening https://HOST:PORT" once
// ready, then answers one control command per stdin line with one stdout
// line; "quit" or the end of stdin stops it.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>

#include "zorvel/backend_double/server.h"

namespace {

using zorvel::backend_double::Options;
using zorvel::backend_double::Server;

int usage() {
  std::cerr << "usage: zorvel-backend-double --ca-file PATH [--host H] [--port P] [--threads N] [--access-ttl S]\n"
               "                             [--media-url URL] [--media-secret S] [--world FILE]\n"
               "                             [--control stdin|none]\n";
  return 2;
}

std::optional<long> number(const std::map<std::string, std::string>& args, const std::string& key, long fallback,
                           long low, long high) {
  auto it = args.find(key);
  if (it == args.end()) return fallback;
  char* end = nullptr;
  const long v = std::strtol(it->second.c_str(), &end, 10);
  if (it->second.empty() || *end != '\0' || v < low || v > high) return std::nullopt;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--") || i + 1 >= argc) return usage();
    args[std::string(arg.substr(2))] = argv[++i];
  }
  for (const auto& [key, value] : args) {
    static const char* known[] = {"ca-file", "host", "port", "threads", "access-ttl",
                                  "media-url", "media-secret", "world", "control"};
    if (std::find(std::begin(known), std::end(known), key) == std::end(known)) return usage();
  }
  Options options;
  if (auto it = args.find("host"); it != args.end()) options.host = it->second;
  if (auto it = args.find("media-url"); it != args.end()) options.media_url = it->second;
  if (auto it = args.find("media-secret"); it != args.end()) {
    options.media_secret = it->second;
  } else if (const char* env = std::getenv("ZORVEL_MEDIA_DOUBLE_SECRET")) {
    options.media_secret = env;
  }
  if (auto it = args.find("world"); it != args.end()) {
    std::ifstream in(it->second);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
      std::cerr << "backend-double: cannot read " << it->second << "\n";
      return 1;
    }
    options.world_json = text.str();
  }
  const auto port = number(args, "port", 0, 0, 65535);
  const auto threads = number(args, "threads", 2, 1, 64);
  const auto ttl = number(args, "access-ttl", 900, 1, 365L * 24 * 3600);
  const std::string control = args.contains("control") ? args["control"] : "stdin";
  if (!args.contains("ca-file") || !port || !threads || !ttl || (control != "stdin" && control != "none")) {
    return usage();
  }
  options.port = static_cast<std::uint16_t>(*port);
  options.threads = static_cast<int>(*threads);
  options.access_ttl = std::chrono::seconds(*ttl);

  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = Server::start(options);
  if (!server) {
    std::cerr << "backend-double: " << server.error() << "\n";
    return 1;
  }
  if (auto written = (*server)->write_ca(args["ca-file"]); !written) {
    std::cerr << "backend-double: " << written.error() << "\n";
    return 1;
  }
  std::cout << "listening " << (*server)->base_url() << std::endl;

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

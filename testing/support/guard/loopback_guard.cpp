// Preloaded into every process a test starts: a connection or a datagram to
// an address other than loopback or this machine's own is refused before it leaves the socket, and
// written to the file named by ZORVEL_LOOPBACK_GUARD_LOG, so the test that
// caused it fails. A datagram socket may still be connected anywhere, since
// that sends nothing (the media library does so to learn its default local
// address); what it then sends is checked. Local sockets pass untouched.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The addresses of this machine's own interfaces: what is sent to them stays
// on the machine (the media double offers them as candidates too).
struct OwnAddresses {
  std::vector<in_addr> v4;
  std::vector<in6_addr> v6;
  OwnAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr) continue;
      if (entry->ifa_addr->sa_family == AF_INET) {
        v4.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
      } else if (entry->ifa_addr->sa_family == AF_INET6) {
        v6.push_back(reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
      }
    }
    freeifaddrs(list);
  }
};

const OwnAddresses& own() {
  static const OwnAddresses addresses;
  return addresses;
}

bool own_v4(const in_addr& address) {
  for (const in_addr& a : own().v4) {
    if (a.s_addr == address.s_addr) return true;
  }
  return false;
}

bool own_v6(const in6_addr& address) {
  for (const in6_addr& a : own().v6) {
    if (std::memcmp(&a, &address, sizeof a) == 0) return true;
  }
  return false;
}

bool loopback(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return true;
  // Too short for its family: the kernel refuses it anyway.
  if (address->sa_family == AF_INET && length < sizeof(sockaddr_in)) return true;
  if (address->sa_family == AF_INET6 && length < sizeof(sockaddr_in6)) return true;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    const std::uint32_t host = ntohl(in->sin_addr.s_addr);
    return (host >> 24) == 127 || host == INADDR_ANY || own_v4(in->sin_addr);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr)) return true;
    if (own_v6(in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  // AF_UNSPEC dissolves a datagram association; the rest are local families.
  return address->sa_family != AF_INET && address->sa_family != AF_INET6;
}

// One line per refusal: the process and what it tried. Only calls that are
// safe in any thread.
void record_text(const char* what) {
  char exe[256] = {};
  const ssize_t named = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (named < 0) std::strcpy(exe, "?");
  char line[768];
  const int length = std::snprintf(line, sizeof line, "%s (pid %d): %s\n", exe, static_cast<int>(getpid()), what);
  const char* log = std::getenv("ZORVEL_LOOPBACK_GUARD_LOG");
  const int fd = log != nullptr && *log != '\0' ? open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : 2;
  if (fd < 0 || length <= 0) return;
  (void)!write(fd, line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1);
  if (fd != 2) close(fd);
}

void record(const char* call, const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  char what[400];
  std::snprintf(what, sizeof what, "%s %s port %u", call, text, port);
  record_text(what);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool datagram(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

// For a send without an address: false (recorded) when the socket is
// connected to an address other than loopback.
bool peer_allowed(int fd, const char* call) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return true;
  const auto* address = reinterpret_cast<const sockaddr*>(&peer);
  if (loopback(address, length)) return true;
  record(call, address);
  errno = ENETUNREACH;
  return false;
}

// A name this machine answers itself: numeric, localhost, or its own name.
bool local_name(const char* node) {
  if (node == nullptr) return true;
  unsigned char buffer[sizeof(in6_addr)];
  if (inet_pton(AF_INET, node, buffer) == 1 || inet_pton(AF_INET6, node, buffer) == 1) return true;
  const std::string_view name(node);
  if (name == "localhost" || name.ends_with(".localhost") || name == "localhost.localdomain") return true;
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 && name == host;
}

}  // namespace

extern "C" {

// The resolver sends from inside the C library, where the wrappers below do
// not reach: a name to look up elsewhere is refused here instead.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  static const auto real =
      next<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
  if (!local_name(node)) {
    char what[400];
    std::snprintf(what, sizeof what, "look up %s", node);
    record_text(what);
    return EAI_NONAME;
  }
  return real(node, service, hints, result);
}

int connect(int fd, const sockaddr* address, socklen_t length) {
  static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
  if (!loopback(address, length) && !datagram(fd)) {
    record("connect", address);
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, address, length);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* address, socklen_t length) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  if (address == nullptr && !peer_allowed(fd, "sendto")) return -1;
  if (!loopback(address, length)) {
    record("sendto", address);
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, data, size, flags, address, length);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static const auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  if ((message == nullptr || message->msg_name == nullptr) && !peer_allowed(fd, "sendmsg")) return -1;
  if (message != nullptr && !loopback(static_cast<const sockaddr*>(message->msg_name), message->msg_namelen)) {
    record("sendmsg", static_cast<const sockaddr*>(message->msg_name));
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, message, flags);
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
  if (!peer_allowed(fd, "send")) return -1;
  return real(fd, data, size, flags);
}

int sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  static const auto real = next<int (*)(int, mmsghdr*, unsigned int, int)>("sendmmsg");
  for (unsigned int i = 0; i < count; ++i) {
    const msghdr& message = messages[i].msg_hdr;
    if (message.msg_name == nullptr ? !peer_allowed(fd, "sendmmsg")
                                    : !loopback(static_cast<const sockaddr*>(message.msg_name), message.msg_namelen)) {
      if (message.msg_name != nullptr) record("sendmmsg", static_cast<const sockaddr*>(message.msg_name));
      errno = ENETUNREACH;
      return -1;
    }
  }
  return real(fd, messages, count, flags);
}

}  // extern "C"

/*
 * Runs a line-based TCP server for a single client on one thread of its own. Start resolves the
 * address, opens the listeners and launches Run, which polls a wake pipe, the listeners and the
 * client. Received bytes pass from ReadClient through DeliverLines, which collects whole lines, to
 * FlushBatch and the line callback. SendLine may write from other threads, so writeMutex_ covers
 * each change of clientFd_ and each write. Callbacks are called without that mutex, so they may
 * send.
 */
#include "RemoteServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Trace.h"

namespace taviro::remotelb {

namespace {

constexpr int kBacklog = 4;
constexpr int kSendTimeoutMs = 2000;  // a client that stops reading is dropped, never waited for

// Compares family and IP address and ignores the port, since a client connects from a port of its
// own. An IPv4 address does not match an IPv6 one.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

bool IsWildcard(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr == htonl(INADDR_ANY);
  }
  if (addr->sa_family == AF_INET6) {
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
  }
  return true;  // only IP addresses are served
}

void SetPort(sockaddr_storage& addr, int port) {
  if (addr.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in&>(addr).sin_port = htons(static_cast<uint16_t>(port));
  } else {
    reinterpret_cast<sockaddr_in6&>(addr).sin6_port = htons(static_cast<uint16_t>(port));
  }
}

int PortOf(const sockaddr_storage& addr) {
  return addr.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port)
                                   : ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
}

// Numeric output avoids a name lookup, which could stall the server thread. The text stays empty
// if the conversion fails.
std::string HostText(const sockaddr_storage& addr) {
  char host[NI_MAXHOST] = "";
  getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host, nullptr, 0,
              NI_NUMERICHOST);
  return host;
}

}  // namespace

RemoteServer::~RemoteServer() {
  Stop();
}

// One usable address is enough: an address that cannot be opened is skipped, and only an empty
// list of listeners makes the start fail.
bool RemoteServer::Start(const Callbacks& callbacks, const std::string& port,
                         const std::string& address) {
  Stop();
  callbacks_ = callbacks;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), port.c_str(), &hints, &found) != 0) {
    Trace("==== remotelb: cannot resolve %s port %s ====\r\n", address.c_str(), port.c_str());
    return false;
  }
  // A single wildcard among the results refuses them all: the loop below is then not entered, and
  // the empty listener list ends in false.
  bool wildcard = false;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (IsWildcard(ai->ai_addr)) wildcard = true;
  }
  for (addrinfo* ai = found; ai != nullptr && !wildcard; ai = ai->ai_next) {
    sockaddr_storage addr{};
    std::memcpy(&addr, ai->ai_addr, ai->ai_addrlen);
    // The resolver may list an address twice; the second bind to the same address and port would
    // fail.
    bool duplicate = false;
    for (const auto& bound : boundAddrs_) duplicate = duplicate || SameHost(bound, addr);
    if (duplicate) continue;
    // Port "0" asks for any free port: every address then shares the first one's.
    if (boundPort_ != 0) SetPort(addr, boundPort_);

    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Without this an IPv6 socket could also claim IPv4 traffic and clash with an IPv4 listener on
    // the same port.
    if (ai->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), ai->ai_addrlen) != 0 ||
        listen(fd, kBacklog) != 0) {
      Trace("==== remotelb: cannot listen on %s port %s: %s ====\r\n", HostText(addr).c_str(),
            port.c_str(), std::strerror(errno));
      close(fd);
      continue;
    }
    // Reads back the port really given. If "0" yields 40001 for the first address, boundPort_
    // becomes 40001 and the next addresses ask for 40001 too.
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    if (boundPort_ == 0) {
      boundPort_ = PortOf(addr);
      boundAddress_ = HostText(addr);
    }
    listenFds_.push_back(fd);
    boundAddrs_.push_back(addr);
  }
  freeaddrinfo(found);
  if (wildcard) {
    Trace("==== remotelb: wildcard address %s refused ====\r\n", address.c_str());
  }
  if (listenFds_.empty() || pipe2(wakeFds_, O_CLOEXEC) != 0) {
    Stop();
    return false;
  }
  // Started last, because the thread reads the callbacks, listeners and bound addresses without a
  // lock.
  thread_ = std::thread(&RemoteServer::Run, this);
  return true;
}

// Can be called repeatedly, also after a failed Start. The thread is joined before its descriptors
// are closed, so poll does not run on a closed or reused number. A client closed here gets no
// onDisconnect call.
void RemoteServer::Stop() {
  if (thread_.joinable()) {
    char wake = 1;
    ssize_t ignored = write(wakeFds_[1], &wake, 1);
    (void)ignored;
    thread_.join();
  }
  {
    // Other threads may still be in SendLine after the join; the lock lets them finish before the
    // descriptor goes away.
    std::lock_guard lock(writeMutex_);
    if (clientFd_ >= 0) close(clientFd_);
    clientFd_ = -1;
    hasClient_.store(false, std::memory_order_release);
  }
  for (int fd : listenFds_) close(fd);
  listenFds_.clear();
  boundAddrs_.clear();
  boundPort_ = 0;
  boundAddress_.clear();
  for (int& fd : wakeFds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// The poll list is rebuilt on each round as wake pipe, listeners, then the client if there is one.
// The wait has no timeout, so only the byte from Stop ends an idle thread.
void RemoteServer::Run() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wakeFds_[0], POLLIN, 0});
    for (int fd : listenFds_) fds.push_back({fd, POLLIN, 0});
    if (clientFd_ >= 0) fds.push_back({clientFd_, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    for (size_t i = 1; i <= listenFds_.size(); ++i) {
      if (fds[i].revents & POLLIN) Accept(fds[i].fd);
    }
    const pollfd& client = fds.back();
    // The size test tells whether the client was in this round's list. One accepted just above was
    // not, and back() is then a listener or the pipe. Testing for any event also catches hang-ups
    // and errors.
    if (fds.size() > listenFds_.size() + 1 && client.revents != 0 && !ReadClient()) DropClient();
  }
}

void RemoteServer::Accept(int listenFd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  // A refused connection is still accepted and then closed; left in the queue, it would make poll
  // return again at once.
  if (clientFd_ >= 0) {
    Trace("==== remotelb: second client %s refused ====\r\n", HostText(peer).c_str());
    close(fd);
    return;
  }
  if (!PeerAllowed(peer)) {
    Trace("==== remotelb: peer %s refused ====\r\n", HostText(peer).c_str());
    close(fd);
    return;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  {
    std::lock_guard lock(writeMutex_);
    clientFd_ = fd;
    hasClient_.store(true, std::memory_order_release);
  }
  // A new client must not inherit a half-received line from the one before.
  pending_.clear();
  cutting_ = false;
  if (callbacks_.onConnect != nullptr) callbacks_.onConnect();
}

bool RemoteServer::PeerAllowed(const sockaddr_storage& peer) const {
  for (const auto& bound : boundAddrs_) {
    if (SameHost(bound, peer)) return true;
  }
  return false;
}

bool RemoteServer::ReadClient() {
  char buffer[4096];
  ssize_t n = recv(clientFd_, buffer, sizeof buffer, 0);
  if (n > 0) {
    DeliverLines(buffer, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // The client is gone: hand over what it sent before the end.
  DeliverLines("\n", 1);
  return false;
}

void RemoteServer::DropClient() {
  {
    std::lock_guard lock(writeMutex_);
    if (clientFd_ >= 0) close(clientFd_);
    clientFd_ = -1;
    hasClient_.store(false, std::memory_order_release);
  }
  // Called after the lock is released: a callback that sends would otherwise wait for the mutex
  // its own thread holds.
  if (callbacks_.onDisconnect != nullptr) callbacks_.onDisconnect();
}

// Collects characters across reads until a line end. CR and LF both end a line and empty lines are
// dropped, so CR LF counts once. Complete lines are handed over before returning; an unfinished
// one stays in pending_.
void RemoteServer::DeliverLines(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (c == '\n' || c == '\r') {
      if (!pending_.empty()) {
        // Keeps a batch within the limit, with 2 for the line end. Three full lines take 3 * 1025
        // = 3075 characters; a fourth would make 4100, over 4096, so the three go out first.
        if (batch_.size() + pending_.size() + 2 > REMOTELB_MAX_CALLBACK_TEXT) FlushBatch();
        if (traceTraffic.load(std::memory_order_relaxed)) {
          Trace("==== remotelb << %s ====\r\n", pending_.c_str());
        }
        batch_ += pending_;
        batch_ += "\r\n";
      }
      pending_.clear();
      cutting_ = false;
    } else if (c == '\0' || cutting_) {
      // A NUL would end the callback text early; the rest of a long line is cut.
    } else {
      pending_.push_back(c);
      // The 1023rd character is still stored and sets the flag; from the 1024th on, characters are
      // skipped until the line end.
      cutting_ = pending_.size() >= REMOTELB_MAX_LINE;
    }
  }
  FlushBatch();
}

void RemoteServer::FlushBatch() {
  if (batch_.empty()) return;
  if (callbacks_.onLine != nullptr) callbacks_.onLine(batch_.c_str());
  batch_.clear();
}

// Holds the lock until the whole line is out, so that lines from two threads do not mix. On
// failure it only shuts the connection down, as the server thread may be polling the descriptor.
bool RemoteServer::SendLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::lock_guard lock(writeMutex_);
  if (clientFd_ < 0) return false;
  if (traceTraffic.load(std::memory_order_relaxed)) {
    Trace("==== remotelb >> %.*s ====\r\n", static_cast<int>(text.size()), text.data());
  }
  size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process. A send may take only part of the line, hence the offset.
    ssize_t n = send(clientFd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The server thread sees the end of the connection and drops the client.
      shutdown(clientFd_, SHUT_RDWR);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace taviro::remotelb

#pragma once
// The TCP server behind libremotelb.so: listening sockets on every address the
// configured host name resolves to, at most one client, a server thread that
// accepts, reads and calls the callbacks, and line writes from any thread.

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "remotelb.h"

namespace taviro::remotelb {

struct Callbacks {
  RemoteLineCallback onLine = nullptr;
  RemoteNotifyCallback onConnect = nullptr;
  RemoteNotifyCallback onDisconnect = nullptr;
};

class RemoteServer {
 public:
  RemoteServer() = default;
  ~RemoteServer();  // Stop()
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  // Binds and listens on every address of `address` at `port` (number or
  // service name) and starts the server thread. A wildcard address is
  // refused: the peer check needs a concrete address. false: nothing runs.
  bool Start(const Callbacks& callbacks, const std::string& port, const std::string& address);
  // Drops the client, closes the sockets and joins the server thread. Not from
  // the server thread itself.
  void Stop();

  // Any thread: writes text plus "\n" to the client. false without a client
  // or when the write failed (the client is then dropped).
  bool SendLine(std::string_view text);
  bool HasClient() const { return hasClient_.load(std::memory_order_acquire); }
  bool IsServerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  int BoundPort() const { return boundPort_; }
  const std::string& BoundAddress() const { return boundAddress_; }

  std::atomic<bool> traceTraffic{false};

 private:
  void Run();
  void Accept(int listenFd);
  bool ReadClient();  // false: the client is gone
  void DropClient();  // server thread only
  void DeliverLines(const char* data, size_t size);
  void FlushBatch();
  bool PeerAllowed(const sockaddr_storage& peer) const;

  Callbacks callbacks_;
  std::vector<int> listenFds_;
  std::vector<sockaddr_storage> boundAddrs_;
  int boundPort_ = 0;
  std::string boundAddress_;
  int wakeFds_[2] = {-1, -1};  // a byte on [1] ends the server thread
  std::thread thread_;

  std::mutex writeMutex_;  // guards clientFd_ for writers; the server thread owns closing it
  int clientFd_ = -1;
  std::atomic<bool> hasClient_{false};

  // Server thread only: the line being received and the lines not yet handed over.
  std::string pending_;
  bool cutting_ = false;  // the pending line reached its limit; skip to its end
  std::string batch_;
};

}  // namespace taviro::remotelb

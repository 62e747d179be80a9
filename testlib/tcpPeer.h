/*
 * tcpPeer.h --
 *
 *    A scripted TCP peer for the socket tests: a loopback listener, a
 *    plain dial, and a peer thread that accepts connections and runs the
 *    test's script on each, one after another.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace nvltest {

/*
 * A listening socket on ip (IPv4 or IPv6 text) and port (0: any free
 * one); the port it got goes to *bound when bound is given. -1 on failure.
 */
inline int
TcpListen(const char *ip, int port, int *bound)
{
   bool v6 = strchr(ip, ':') != nullptr;
   int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
   if (fd < 0) {
      return -1;
   }
   int on = 1;
   setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
   struct sockaddr_storage ss = {};
   socklen_t len;
   if (v6) {
      auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons((uint16_t)port);
      inet_pton(AF_INET6, ip, &a->sin6_addr);
      len = sizeof *a;
   } else {
      auto *a = reinterpret_cast<sockaddr_in *>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons((uint16_t)port);
      inet_pton(AF_INET, ip, &a->sin_addr);
      len = sizeof *a;
   }
   if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, 8) != 0) {
      close(fd);
      return -1;
   }
   if (bound != nullptr) {
      getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
      *bound = v6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
   }
   return fd;
}

/* A connected socket to the loopback port (no delay), or -1. */
inline int
TcpDial(int port)
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in a = {};
   a.sin_family = AF_INET;
   a.sin_port = htons((uint16_t)port);
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
   }
   int on = 1;
   setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
   return fd;
}

/* A peer thread that accepts connections and runs body on each, one after another. */
class TcpPeer {
public:
   bool Start(std::function<void(int)> body, const char *ip = "127.0.0.1", int conns = 1)
   {
      lfd_ = TcpListen(ip, 0, &port_);
      if (lfd_ < 0) {
         return false;
      }
      th_ = std::thread([this, body, conns] {
         for (int i = 0; i < conns; i++) {
            struct pollfd p = {lfd_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) {
               return;
            }
            int c = accept(lfd_, nullptr, nullptr);
            if (c < 0) {
               return;
            }
            body(c);
            close(c);
         }
      });
      return true;
   }
   int Port() const { return port_; }
   void Join()
   {
      if (th_.joinable()) {
         th_.join();
      }
   }
   ~TcpPeer()
   {
      if (lfd_ >= 0) {
         shutdown(lfd_, SHUT_RDWR);
      }
      Join();
      if (lfd_ >= 0) {
         close(lfd_);
      }
   }

private:
   int lfd_ = -1;
   int port_ = -1;
   std::thread th_;
};

} // namespace nvltest

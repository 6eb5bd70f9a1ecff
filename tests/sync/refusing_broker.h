#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace nubo::testing {

// A minimal MQTT 3.1.1 server on a loopback port that accepts one client, refuses each of its
// subscriptions with return code 0x80 (as a broker's access rules do), answers pings and
// keeps the connection open. Mosquitto grants wildcard subscriptions whatever its rules say,
// so it cannot show a refusal.
class RefusingBroker {
 public:
  RefusingBroker() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~RefusingBroker() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  uint16_t port() const { return port_; }
  int subscriptions_refused() const { return refused_; }

 private:
  // Waits for the socket to be readable; false on stop.
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  bool read_exact(int fd, uint8_t* out, size_t n) {
    while (n > 0) {
      if (!readable(fd)) return false;
      const ssize_t got = read(fd, out, n);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  void serve() {
    if (!readable(listener_)) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    for (;;) {
      uint8_t type = 0;
      if (!read_exact(fd, &type, 1)) break;
      size_t length = 0;
      for (int shift = 0;; shift += 7) {
        uint8_t b = 0;
        if (!read_exact(fd, &b, 1)) goto done;
        length |= size_t(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
      }
      std::string body(length, '\0');
      if (!read_exact(fd, reinterpret_cast<uint8_t*>(body.data()), length)) break;
      switch (type >> 4) {
        case 1: {  // CONNECT -> accepted
          const uint8_t connack[] = {0x20, 0x02, 0x00, 0x00};
          (void)!write(fd, connack, sizeof connack);
          break;
        }
        case 8: {  // SUBSCRIBE -> refused, one code per filter (tests send one)
          const uint8_t suback[] = {0x90, 0x03, uint8_t(body[0]), uint8_t(body[1]), 0x80};
          (void)!write(fd, suback, sizeof suback);
          ++refused_;
          break;
        }
        case 12: {  // PINGREQ
          const uint8_t pingresp[] = {0xD0, 0x00};
          (void)!write(fd, pingresp, sizeof pingresp);
          break;
        }
        case 14:  // DISCONNECT
          goto done;
        default:
          break;
      }
    }
  done:
    close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

}  // namespace nubo::testing

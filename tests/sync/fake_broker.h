#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nubo::testing {

// How the fake broker answers.
struct FakeBrokerScript {
  uint8_t connack_code = 0;      // 0 accepts; 1 to 5 refuse the connection (and close it)
  uint8_t suback_code = 0x80;    // the answer to each subscription (0x80: refused)
  std::string after_connack;     // raw bytes sent right after an accepting CONNACK
};

// A minimal MQTT 3.1.1 server on a loopback port, for what a real broker will not do: refuse a
// subscription (mosquitto grants wildcard subscriptions whatever its rules say), refuse a
// login, or send bytes that are not MQTT. It serves one client at a time, answers pings and
// keeps an accepted connection open until the client leaves.
class FakeBroker {
 public:
  explicit FakeBroker(FakeBrokerScript script = {}) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] {
      while (readable(listener_)) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
          std::lock_guard lock(mutex_);
          connected_at_.push_back(std::chrono::steady_clock::now());
        }
        serve(fd);
        close(fd);
      }
    });
  }
  ~FakeBroker() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  uint16_t port() const { return port_; }
  int subscriptions_refused() const { return refused_; }
  // When each client connection was accepted.
  std::vector<std::chrono::steady_clock::time_point> connections() {
    std::lock_guard lock(mutex_);
    return connected_at_;
  }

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

  static void send(int fd, const std::string& bytes) {
    (void)!write(fd, bytes.data(), bytes.size());
  }

  void serve(int fd) {
    for (;;) {
      uint8_t type = 0;
      if (!read_exact(fd, &type, 1)) return;
      size_t length = 0;
      for (int shift = 0; shift < 28; shift += 7) {
        uint8_t b = 0;
        if (!read_exact(fd, &b, 1)) return;
        length |= size_t(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
      }
      if (length > 65536) return;  // no client of these tests sends that much
      std::string body(length, '\0');
      if (!read_exact(fd, reinterpret_cast<uint8_t*>(body.data()), length)) return;
      switch (type >> 4) {
        case 1:  // CONNECT
          send(fd, std::string{'\x20', '\x02', '\x00', char(script_.connack_code)});
          if (script_.connack_code != 0) return;
          send(fd, script_.after_connack);
          break;
        case 8:  // SUBSCRIBE: one code per filter (the client sends one)
          send(fd, std::string{'\x90', '\x03', body[0], body[1], char(script_.suback_code)});
          refused_ += script_.suback_code == 0x80;
          break;
        case 12:  // PINGREQ
          send(fd, std::string{'\xD0', '\x00'});
          break;
        case 14:  // DISCONNECT
          return;
        default:
          break;
      }
    }
  }

  const FakeBrokerScript script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> connected_at_;
  std::thread thread_;
};

}  // namespace nubo::testing

/*
 * Binds a listening socket to a system-chosen port on the loopback address, and an io_context
 * thread accepts connections, giving each socket to a worker thread that parses one HTTP/1.1
 * request, records it and asks the script for the reply. The recorded requests, the release and
 * stop flags and the worker list all sit under one mutex. One condition variable wakes both tests
 * waiting for requests and workers holding a reply. Each connection carries one exchange and is
 * then shut down, and destruction wakes held workers before joining the io thread and then the
 * workers.
 */
#pragma once
// A chat-completions endpoint on 127.0.0.1 for the AI tests: records every request and answers
// each from a script (a body, an HTTP error, a reply held back until released, a body cut
// short). One thread per connection, so requests are served side by side.
#include <algorithm>
#include <cctype>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"

namespace nubo::testing {

class ChatStandIn {
 public:
  // What a worker parsed off the wire: the request line split at its first two spaces, the
  // headers, and the body read up to its Content-Length.
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    std::optional<std::string> header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    Json json() const { return Json::parse(body); }
  };

  struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    // Held until release() (or the stand-in stops); for slow replies and requests in flight.
    bool hold = false;
    // Announces more bytes than it sends, then closes: a body that never arrives whole.
    bool cut_short = false;
  };

  using Script = std::function<Reply(const Request&)>;

  // The acceptor is bound to port 0 so the system picks a free port, and the first accept is armed
  // before io_.run() so the io_context has work and run() does not return at once.
  explicit ChatStandIn(Script script)
      : script_(std::move(script)),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    accept_next();
    io_thread_ = std::thread([this] { io_.run(); });
  }

  // Order matters: release() and stopping_ wake workers held in serve, so the joins below do not
  // wait out the 60-second hold. The io thread is joined before workers_ is taken, so no accept
  // handler can add a worker afterwards.
  ~ChatStandIn() {
    release();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    // The close is posted to run on the io thread instead of touching the acceptor from this one.
    boost::asio::post(io_, [this] { acceptor_.close(); });
    io_.stop();
    io_thread_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

  // A chat-completions reply whose first choice carries `content` (and `reasoning`).
  static Reply answer(const std::string& content,
                      std::optional<std::string> reasoning = std::nullopt) {
    Json message = {{"role", "assistant"}, {"content", content}};
    if (reasoning) message["reasoning_content"] = *reasoning;
    Json body = {{"id", "chatcmpl-1"},
                 {"object", "chat.completion"},
                 {"choices", Json::array({{{"index", 0}, {"message", message}}})},
                 {"usage", {{"total_tokens", 9}}}};
    return Reply{200, "OK", body.dump()};
  }

  std::string base_url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1";
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits (with a generous bound) until `n` requests have arrived.
  bool wait_for_requests(size_t n, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    // Returns false if the bound passes with fewer than n recorded; a request counts once its body
    // has been read, before its reply is built.
    return changed_.wait_for(lock, bound, [&] { return requests_.size() >= n; });
  }

  // released_ is never reset, so once this is called every held reply, current or later, goes out
  // without waiting.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  void accept_next() {
    acceptor_.async_accept(
        [this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
          if (ec) return;
          std::lock_guard lock(mutex_);
          if (stopping_) return;
          // The socket moves into the worker thread, which keeps it until serve returns; the
          // thread is kept in workers_ so the destructor can join it.
          workers_.emplace_back([this, s = std::move(socket)]() mutable { serve(s); });
          accept_next();
        });
  }

  static std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  }

  void serve(boost::asio::ip::tcp::socket& socket) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    std::string data;
    // head_end counts up to and including the blank line, and data may already hold body bytes
    // read past it.
    const size_t head_end = asio::read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", ec);
    if (ec) return;
    Request req;
    std::string head = data.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    req.method = first.substr(0, first.find(' '));
    const size_t t0 = first.find(' ') + 1;
    // For a request line POST /v1/chat/completions HTTP/1.1 this gives method POST and target
    // /v1/chat/completions.
    req.target = first.substr(t0, first.find(' ', t0) - t0);
    for (size_t at = line_end + 2; at < head.size();) {
      size_t end = head.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      const std::string line = head.substr(at, end - at);
      const size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      // Spaces around the value are trimmed, and a repeated header name keeps its last value.
      req.headers[lower(line.substr(0, colon))] = value;
      at = end + 2;
    }
    const size_t length = req.headers.count("content-length")
                              ? std::stoul(req.headers["content-length"])
                              : 0;
    req.body = data.substr(head_end);
    // Only the missing bytes are read; the ones already in data form the start of the body.
    if (req.body.size() < length) {
      std::string rest(length - req.body.size(), '\0');
      asio::read(socket, asio::buffer(rest), ec);
      if (ec) return;
      req.body += rest;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    changed_.notify_all();

    // Called outside the lock and possibly from several workers at once, so a script must cope
    // with concurrent calls.
    Reply reply = script_(req);
    if (reply.hold) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_ || stopping_; });
    }
    // With cut_short a 20-byte body is announced as 120 bytes, and the shutdown that follows
    // leaves the client holding a short body.
    const size_t announced = reply.body.size() + (reply.cut_short ? 100 : 0);
    const std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                            "\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(announced) + "\r\nConnection: close\r\n\r\n" +
                            reply.body;
    asio::write(socket, asio::buffer(out), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }

  Script script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread io_thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  bool released_ = false;
  bool stopping_ = false;
};

}  // namespace nubo::testing

/*
 * Serves canned bodies over HTTP on a loopback port the system picks. An io_context runs on one
 * background thread: it accepts a connection, answers it synchronously inside the accept handler
 * and only then arms the next accept, so requests are handled strictly one after another.
 * requests() counts how many complete request heads arrived.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for download tests: serves fixed bodies by path, 404
// for anything else, one request per connection.
#include <atomic>
#include <boost/asio.hpp>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace nubo::testing {

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::map<std::string, std::string> bodies)
      : bodies_(std::move(bodies)),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackHttpServer() {
    // The close is posted so it runs on the io thread that owns the acceptor; stop then makes run
    // return so join can finish.
    boost::asio::post(io_, [this] { acceptor_.close(); });
    io_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  int requests() const { return requests_.load(); }

 private:
  void accept_next() {
    acceptor_.async_accept(
        [this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
          // An error such as the acceptor being closed ends the chain, because no further accept
          // is armed.
          if (ec) return;
          serve(socket);
          accept_next();
        });
  }

  void serve(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    std::string request;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n", ec);
    if (ec) return;
    // Counted only after a full header block, ending in a blank line, was read.
    ++requests_;
    // "GET /path HTTP/1.1"
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    auto it = bodies_.find(path);
    const std::string body = it == bodies_.end() ? "not found" : it->second;
    const std::string head =
        std::string("HTTP/1.1 ") + (it == bodies_.end() ? "404 Not Found" : "200 OK") +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(head + body), ec);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  std::map<std::string, std::string> bodies_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> requests_{0};
};

}  // namespace nubo::testing

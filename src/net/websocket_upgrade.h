#pragma once
#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <memory>

#include "net/http_message.h"

// A WebSocket handshake request, handed by the HTTP server to its owner together with the
// connection. Only the files that run WebSocket sessions include this (it pulls in Beast).
namespace nubo::net {

struct Upgrade {
  boost::beast::tcp_stream stream;
  boost::beast::http::request<boost::beast::http::empty_body> request;
  std::unique_ptr<ConnectionSlot> slot;
};

}  // namespace nubo::net

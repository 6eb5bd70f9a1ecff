#pragma once
#include <chrono>
#include <string>
#include <vector>

// One HTTPS (or plain HTTP, for servers on the user's own machine) POST, blocking until the
// answer is complete or the time limit ends it. TLS peers are always verified.
namespace nubo::ai {

struct HttpPost {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

struct HttpOutcome {
  enum class Stage {
    NoClient,   // the transfer could not be set up
    Transport,  // no response came (connection, TLS, time limit, malformed address)
    Body,       // the status line and headers came, the body did not
    Done,
  };
  Stage stage = Stage::NoClient;
  long status = 0;     // set from Body on
  std::string body;    // valid UTF-8 (invalid sequences replaced); set for Done
  std::string error;   // set below Done
};

// Bodies above this are not read; the answer is a failure to read the body.
inline constexpr size_t kMaxResponseBytes = 16u << 20;

HttpOutcome http_post(const HttpPost& request);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace nubo::ai

#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// multipart/form-data bodies (RFC 7578): whole, as views into the body, or streamed piece by
// piece for bodies too large to hold.
namespace nubo::transfer {

struct PartHead {
  std::string name;                     // the form field's name
  std::optional<std::string> filename;  // present for file fields
  std::optional<std::string> content_type;
};

// The boundary of a "multipart/form-data; boundary=..." Content-Type; none when the type is not
// multipart/form-data or names no valid boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct Part {
  PartHead head;
  std::string_view data;  // points into the parsed body
};
// Every part of a whole body; none when the body is malformed or does not end properly.
std::optional<std::vector<Part>> parse_multipart(std::string_view body, std::string_view boundary);

// Parses a body fed piece by piece. The callbacks return false to stop; feed() then fails.
class MultipartStream {
 public:
  struct Callbacks {
    std::function<bool(const PartHead&)> begin;
    std::function<bool(std::string_view)> data;
    std::function<bool()> end;
  };
  MultipartStream(std::string boundary, Callbacks callbacks);

  // False when the body is malformed or a callback stopped it; nothing more may be fed then.
  bool feed(std::string_view bytes);
  // Whether the closing boundary was seen.
  bool complete() const { return state_ == State::Done; }

 private:
  enum class State { Preamble, AfterBoundary, Headers, Body, Done, Failed };
  bool fail();
  bool step(bool& progressed);

  std::string delimiter_;  // "\r\n--" + boundary
  Callbacks cb_;
  State state_ = State::Preamble;
  std::string buf_;
};

}  // namespace nubo::transfer

#include "transfer/multipart.h"

#include <algorithm>
#include <cctype>

namespace nubo::transfer {

namespace {

// Part headers beyond this are refused: no browser sends so much.
constexpr size_t kHeaderLimit = 16 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parameters of a header value: `name="quoted"` or `name=token`, separated by ";".
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  size_t at = value.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = trim_ws(value.substr(at + 1));
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string name = lower(trim_ws(rest.substr(0, eq)));
    rest = trim_ws(rest.substr(eq + 1));
    std::string v;
    size_t consumed = 0;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // Browsers escape quotes in names as %22; a backslash escape is honoured too.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        v += rest[i];
      }
      if (i >= rest.size()) return std::nullopt;
      consumed = i + 1;
    } else {
      consumed = std::min(rest.find(';'), rest.size());
      v = std::string(trim_ws(rest.substr(0, consumed)));
    }
    if (name == key) return v;
    const size_t next = rest.find(';', consumed);
    if (next == std::string_view::npos) return std::nullopt;
    at = static_cast<size_t>(rest.data() + next - value.data());
  }
  return std::nullopt;
}

std::optional<PartHead> parse_part_head(std::string_view headers) {
  PartHead head;
  bool disposition = false;
  while (!headers.empty()) {
    const size_t eol = headers.find("\r\n");
    const std::string_view line = headers.substr(0, eol);
    headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string name = lower(trim_ws(line.substr(0, colon)));
    const std::string_view value = trim_ws(line.substr(colon + 1));
    if (name == "content-disposition") {
      if (lower(value.substr(0, value.find(';'))) != "form-data") return std::nullopt;
      auto field = header_param(value, "name");
      if (!field) return std::nullopt;
      head.name = std::move(*field);
      head.filename = header_param(value, "filename");
      disposition = true;
    } else if (name == "content-type") {
      head.content_type = std::string(value);
    }
  }
  if (!disposition) return std::nullopt;
  return head;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  if (lower(trim_ws(content_type.substr(0, content_type.find(';')))) != "multipart/form-data") {
    return std::nullopt;
  }
  auto b = header_param(content_type, "boundary");
  if (!b || b->empty() || b->size() > 70) return std::nullopt;
  return b;
}

std::optional<std::vector<Part>> parse_multipart(std::string_view body, std::string_view boundary) {
  const std::string dash = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dash;
  std::vector<Part> parts;
  // The first boundary may open the body or follow a preamble.
  size_t at = body.starts_with(dash) ? 0 : body.find(delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  at += body.starts_with(dash) && at == 0 ? dash.size() : delimiter.size();
  for (;;) {
    if (body.substr(at, 2) == "--") return parts;  // the closing boundary
    // Transport padding after the boundary, then its line break.
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (body.substr(at, 2) != "\r\n") return std::nullopt;
    at += 2;
    const size_t head_end = body.find("\r\n\r\n", at);
    std::string_view headers;
    size_t data_start = 0;
    if (body.substr(at, 2) == "\r\n") {
      data_start = at + 2;  // a part without headers
    } else {
      if (head_end == std::string_view::npos || head_end - at > kHeaderLimit) return std::nullopt;
      headers = body.substr(at, head_end - at);
      data_start = head_end + 4;
    }
    auto head = parse_part_head(headers);
    if (!head) return std::nullopt;
    const size_t next = body.find(delimiter, data_start);
    if (next == std::string_view::npos) return std::nullopt;
    parts.push_back({std::move(*head), body.substr(data_start, next - data_start)});
    at = next + delimiter.size();
  }
}

MultipartStream::MultipartStream(std::string boundary, Callbacks callbacks)
    : delimiter_("\r\n--" + boundary), cb_(std::move(callbacks)) {
  // The first boundary usually opens the body, without the line break before it.
  buf_ = "\r\n";
}

bool MultipartStream::fail() {
  state_ = State::Failed;
  buf_.clear();
  return false;
}

bool MultipartStream::feed(std::string_view bytes) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Done) return true;  // an epilogue is ignored
  buf_.append(bytes);
  for (;;) {
    bool progressed = false;
    if (!step(progressed)) return fail();
    if (!progressed || state_ == State::Done) break;
  }
  return true;
}

bool MultipartStream::step(bool& progressed) {
  switch (state_) {
    case State::Preamble: {
      const size_t at = buf_.find(delimiter_);
      if (at == std::string::npos) {
        // Keep what may be the start of the delimiter.
        if (buf_.size() > delimiter_.size()) buf_.erase(0, buf_.size() - delimiter_.size());
        return true;
      }
      buf_.erase(0, at + delimiter_.size());
      state_ = State::AfterBoundary;
      progressed = true;
      return true;
    }
    case State::AfterBoundary: {
      size_t i = 0;
      while (i < buf_.size() && (buf_[i] == ' ' || buf_[i] == '\t')) ++i;
      if (buf_.size() < i + 2) return buf_.size() < 64;  // padding is short
      if (buf_.compare(0, 2, "--") == 0) {
        state_ = State::Done;
        buf_.clear();
        progressed = true;
        return true;
      }
      if (buf_.compare(i, 2, "\r\n") != 0) return false;
      buf_.erase(0, i + 2);
      state_ = State::Headers;
      progressed = true;
      return true;
    }
    case State::Headers: {
      std::string_view headers;
      size_t consumed = 0;
      if (buf_.starts_with("\r\n")) {
        consumed = 2;
      } else {
        const size_t end = buf_.find("\r\n\r\n");
        if (end == std::string::npos) return buf_.size() <= kHeaderLimit;
        headers = std::string_view(buf_).substr(0, end);
        consumed = end + 4;
      }
      auto head = parse_part_head(headers);
      if (!head || !cb_.begin(*head)) return false;
      buf_.erase(0, consumed);
      state_ = State::Body;
      progressed = true;
      return true;
    }
    case State::Body: {
      const size_t at = buf_.find(delimiter_);
      if (at == std::string::npos) {
        // Everything but a possible start of the delimiter is data.
        if (buf_.size() >= delimiter_.size()) {
          const size_t safe = buf_.size() - (delimiter_.size() - 1);
          if (!cb_.data(std::string_view(buf_).substr(0, safe))) return false;
          buf_.erase(0, safe);
        }
        return true;
      }
      if (at > 0 && !cb_.data(std::string_view(buf_).substr(0, at))) return false;
      if (!cb_.end()) return false;
      buf_.erase(0, at + delimiter_.size());
      state_ = State::AfterBoundary;
      progressed = true;
      return true;
    }
    case State::Done:
    case State::Failed:
      return true;
  }
  return true;
}

}  // namespace nubo::transfer

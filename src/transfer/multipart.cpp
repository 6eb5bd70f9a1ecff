#include "transfer/multipart.h"

#include <algorithm>
#include <cctype>

namespace nubo::transfer {

namespace {

// Part headers beyond this are refused: no browser sends so much.
constexpr size_t kHeaderLimit = 16 * 1024;
// Blanks a sender may put between a boundary and its line break; no browser sends any.
constexpr size_t kPaddingLimit = 64;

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

// The rules both parsers share, on the bytes at hand after a boundary or at a part's start:
// More means a longer input could still decide, which ends a whole body as malformed.
enum class Scan { More, Malformed, Close, Found };

// After a boundary: the closing "--", or at most kPaddingLimit blanks and a line break.
Scan scan_after_boundary(std::string_view s, size_t& consumed) {
  if (s.starts_with("--")) return Scan::Close;
  if (s == "-") return Scan::More;
  size_t i = 0;
  while (i < s.size() && i <= kPaddingLimit && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i > kPaddingLimit) return Scan::Malformed;
  if (s.size() < i + 2) return s.size() == i || s[i] == '\r' ? Scan::More : Scan::Malformed;
  if (s.compare(i, 2, "\r\n") != 0) return Scan::Malformed;
  consumed = i + 2;
  return Scan::Found;
}

// A part's headers: none (a blank line at once) or at most kHeaderLimit bytes before the blank
// line, which is consumed too.
Scan scan_part_headers(std::string_view s, std::string_view& headers, size_t& consumed) {
  if (s.starts_with("\r\n")) {
    headers = {};
    consumed = 2;
    return Scan::Found;
  }
  const size_t end = s.substr(0, kHeaderLimit + 4).find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // Headers of the limit could still end in the next bytes.
    return s.size() < kHeaderLimit + 4 ? Scan::More : Scan::Malformed;
  }
  if (end > kHeaderLimit) return Scan::Malformed;
  headers = s.substr(0, end);
  consumed = end + 4;
  return Scan::Found;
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
    size_t consumed = 0;
    const Scan after = scan_after_boundary(body.substr(at), consumed);
    if (after == Scan::Close) return parts;
    if (after != Scan::Found) return std::nullopt;
    at += consumed;
    std::string_view headers;
    if (scan_part_headers(body.substr(at), headers, consumed) != Scan::Found) return std::nullopt;
    const size_t data_start = at + consumed;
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
      size_t consumed = 0;
      switch (scan_after_boundary(buf_, consumed)) {
        case Scan::More: return true;
        case Scan::Malformed: return false;
        case Scan::Close:
          state_ = State::Done;
          buf_.clear();
          progressed = true;
          return true;
        case Scan::Found: break;
      }
      buf_.erase(0, consumed);
      state_ = State::Headers;
      progressed = true;
      return true;
    }
    case State::Headers: {
      std::string_view headers;
      size_t consumed = 0;
      const Scan scan = scan_part_headers(buf_, headers, consumed);
      if (scan != Scan::Found) return scan == Scan::More;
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

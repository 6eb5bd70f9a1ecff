/*
 * Implements the plain-value HTTP types. Headers is an ordered vector searched linearly by name
 * with ASCII case folding. Request reads its path, query parameters and upgrade intent from the
 * raw target and headers. Each Plan factory fills only the fields of its kind, and run_plan
 * carries out a plan in memory, with the same body limit and sink calls a socket would drive.
 */
#include "net/http_message.h"

#include <algorithm>
#include <cctype>

#include "common/percent_encoding.h"

namespace nubo::net {

namespace {

// Folds only ASCII letters, so any non-ASCII bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

void Headers::set(std::string_view name, std::string_view value) {
  // Removes every field with that name in any letter case, then appends one, so the new value
  // moves to the end of the arrival order.
  std::erase_if(fields_, [&](const auto& f) { return iequals(f.first, name); });
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::optional<std::string> Request::query(std::string_view key) const {
  const size_t q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    auto name = percent_decode(pair.substr(0, eq));
    // Pairs are compared by their decoded name, and a pair whose name fails to decode is skipped.
    // The first match wins: for "a=1&b&b=2", query("b") stops at "b", which has no '=', and
    // returns the decoding of an empty value.
    if (!name || *name != key) continue;
    return percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
  }
  return std::nullopt;
}

bool Request::wants_websocket() const {
  if (method != "GET") return false;
  auto has_token = [](std::string_view list, std::string_view token) {
    while (!list.empty()) {
      const size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      // Items are trimmed of spaces and tabs before comparison, so "keep-alive, Upgrade" passes
      // for Connection.
      if (iequals(item, token)) return true;
    }
    return false;
  };
  return has_token(header("Connection"), "upgrade") && has_token(header("Upgrade"), "websocket");
}

Response text_response(unsigned status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", "text/plain; charset=utf-8");
  r.body = std::string(text);
  return r;
}

Plan Plan::respond(Response r) {
  Plan p;
  p.kind = Kind::Respond;
  p.response = std::move(r);
  return p;
}

Plan Plan::read_body(size_t limit, Response too_large, std::function<Response(Request&)> f) {
  Plan p;
  p.kind = Kind::ReadBody;
  p.body_limit = limit;
  p.too_large = std::move(too_large);
  p.on_body = std::move(f);
  return p;
}

Plan Plan::stream_body(size_t limit, Response too_large, std::unique_ptr<BodySink> sink) {
  Plan p;
  p.kind = Kind::StreamBody;
  p.body_limit = limit;
  p.too_large = std::move(too_large);
  p.sink = std::move(sink);
  return p;
}

Plan Plan::upgrade(std::function<void(std::unique_ptr<Upgrade>)> f) {
  Plan p;
  p.kind = Kind::Upgrade;
  p.on_upgrade = std::move(f);
  return p;
}

Response run_plan(Plan plan, Request request, std::string_view body) {
  switch (plan.kind) {
    case Plan::Kind::Respond:
      return std::move(plan.response);
    case Plan::Kind::ReadBody:
      // A body longer than the limit never reaches on_body; one exactly at the limit passes.
      if (body.size() > plan.body_limit) return std::move(plan.too_large);
      request.body = std::string(body);
      return plan.on_body(request);
    case Plan::Kind::StreamBody: {
      if (body.size() > plan.body_limit) {
        plan.sink->abandon();
        return std::move(plan.too_large);
      }
      // Odd piece sizes, as a network delivers them.
      constexpr size_t kPiece = 7 * 1024 + 3;
      // A 10 000-byte body goes in as 7171 bytes, then 2829. The first answer from write ends the
      // feeding and becomes the response. An empty body reaches finish without any write.
      for (size_t at = 0; at < body.size(); at += kPiece) {
        if (auto early = plan.sink->write(body.substr(at, kPiece))) return std::move(*early);
      }
      return plan.sink->finish();
    }
    case Plan::Kind::Upgrade:
      break;
  }
  // An Upgrade plan needs a live connection to hand over, so without a socket it ends here with a
  // 400.
  return text_response(400, "This request needs a connection");
}

}  // namespace nubo::net

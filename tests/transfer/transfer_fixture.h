/*
 * Sets up shared state for the transfer tests: a transfer service on a runtime, with system hooks
 * replaced by lambdas. The hooks report one loopback and one private-network interface, put the
 * downloads and temp folders inside the test's folder, and record each folder opening instead of
 * performing it. The constructor installs the service on the app and subscribes to app events,
 * storing each frame as a name and payload pair. The destructor undoes these steps in reverse.
 * Helpers build requests that carry the pairing key, then route them and run the resulting plan
 * the way the server would. `Form`, `chunk_metadata` and `chunk_form` assemble multipart bodies in
 * the shape the phone page sends.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "net/http_message.h"
#include "support/app_fixture.h"
#include "transfer/access_key.h"
#include "transfer/router.h"
#include "transfer/transfer_service.h"

namespace nubo::testing {

// The shared state with a transfer service whose machine is scripted: one LAN interface, the
// downloads folder inside the test's folder, folder openings recorded.
struct TransferFixture : AppFixture {
  std::filesystem::path downloads = dir / "Downloads";
  std::filesystem::path temp = dir / "tmp";
  std::mutex opened_mutex;
  // Paths passed to the open_folder hook, in call order. The hook appends under opened_mutex, and
  // tests take the same mutex before reading.
  std::vector<std::string> opened;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(2);
  // Each event frame as (event name, payload), appended by the subscription callback under
  // events_mutex and read through events_named.
  std::vector<std::pair<std::string, Json>> events;
  std::mutex events_mutex;
  // Handle returned by subscribe; the destructor needs it to unsubscribe.
  int subscription = 0;

  TransferFixture() {
    // Only temp is created here. downloads is not, and names_in copes with a missing folder by
    // swallowing the iterator error into an empty list.
    std::filesystem::create_directories(temp);
    transfer::TransferService::System sys;
    sys.interfaces = [] {
      return std::vector<platform::InterfaceAddress>{{"lo", false, "127.0.0.1"},
                                                     {"eth0", false, "192.168.7.9"}};
    };
    sys.default_route_interface = [] { return std::optional<std::string>("eth0"); };
    sys.downloads_dir = [this] { return std::optional<std::filesystem::path>(downloads); };
    sys.temp_dir = [this] { return temp; };
    sys.open_folder = [this](const std::string& p) -> Status {
      std::lock_guard lock(opened_mutex);
      opened.push_back(p);
      return {};
    };
    app->transfer = std::make_shared<transfer::TransferService>(*app, runtime->context(), sys);
    // Every frame is JSON with "event" and "payload". Parsing happens before the lock is taken, so
    // the lock is held only for the append.
    subscription = app->events.subscribe([this](std::shared_ptr<const std::string> frame) {
      Json j = Json::parse(*frame);
      std::lock_guard lock(events_mutex);
      events.emplace_back(j["event"].get<std::string>(), j["payload"]);
    });
  }

  ~TransferFixture() {
    // Unsubscribing first keeps the callback from appending to events while teardown runs. The
    // runtime is then stopped before app->transfer is released, so nothing on the runtime can
    // still reach the service.
    app->events.unsubscribe(subscription);
    runtime->stop();
    app->transfer.reset();
  }

  transfer::TransferService& service() { return *app->transfer; }

  // value() expects the service to hold a key at the moment of the call. Tests that rotate the key
  // call this again to read the new one.
  std::string key() { return service().access_key().value(); }

  // Returns copies of the matching payloads in arrival order, so callers can inspect them without
  // holding events_mutex.
  std::vector<Json> events_named(const std::string& name) {
    std::lock_guard lock(events_mutex);
    std::vector<Json> out;
    for (auto& [n, p] : events) {
      if (n == name) out.push_back(p);
    }
    return out;
  }

  // A request as a paired phone sends it (the key in its cookie).
  net::Request request(std::string method, std::string target, bool paired = true) {
    net::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers.set("Host", "192.168.7.9:12345");
    // Unpaired requests carry no cookie at all. Tests then add a wrong cookie or a ?key= query
    // themselves.
    if (paired) r.headers.set("Cookie", std::string(transfer::kKeyCookie) + "=" + key());
    return r;
  }

  // Routes the request and runs its plan with `body`, as the server would.
  net::Response send(net::Request r, std::string_view body = {}) {
    // A copy is routed so that whatever route_request does with its argument leaves r unchanged
    // for run_plan, which gets the original together with the body.
    net::Request head = r;
    net::Plan plan = transfer::route_request(service(), head);
    return net::run_plan(std::move(plan), std::move(r), body);
  }
};

// A multipart body in the form the phone page sends.
struct Form {
  std::string boundary = "----NuboTestBoundary7MA4YWxk";
  std::string body;
  Form& field(const std::string& name, const std::string& value,
              const std::string& type = "", const std::string& filename = "") {
    // Each part is a delimiter line, a Content-Disposition with the name and an optional filename,
    // an optional Content-Type line, a blank line, then the value and CRLF. For example,
    // field("a", "1") appends "--" + boundary + CRLF, then Content-Disposition: form-data;
    // name="a", then CRLF CRLF, then 1 and CRLF.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty()) body += "; filename=\"" + filename + "\"";
    body += "\r\n";
    if (!type.empty()) body += "Content-Type: " + type + "\r\n";
    body += "\r\n" + value + "\r\n";
    return *this;
  }
  // Appends the closing delimiter to a copy only, so body stays open for more fields. Tests can
  // also cut body short, as the truncated upload test does.
  std::string done() { return body + "--" + boundary + "--\r\n"; }
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary; }
};

inline std::string chunk_metadata(const std::string& upload_id, uint64_t index, uint64_t total,
                                  const std::string& name, const std::string& type = "") {
  Json j;
  j["upload_id"] = upload_id;
  j["chunk_index"] = index;
  j["total_chunks"] = total;
  j["file_name"] = name;
  // total_size is always sent as 0. The chunk tests still expect whole files, so completion of an
  // upload does not hinge on this value.
  j["total_size"] = 0;
  j["sender_id"] = "mobile_abc";
  j["sender_name"] = "Pixel";
  // content_type is added only when given; the metadata parser accepts it missing.
  if (!type.empty()) j["content_type"] = type;
  return j.dump();
}

inline Form chunk_form(const std::string& upload_id, uint64_t index, uint64_t total,
                       const std::string& name, const std::string& data,
                       const std::string& type = "") {
  Form f;
  // The metadata part comes first and the data part second, the order the chunk tests always send.
  f.field("metadata", chunk_metadata(upload_id, index, total, name, type), "application/json");
  f.field("data", data, "application/octet-stream", "chunk.bin");
  return f;
}

// Files in a folder, by name.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  // Sorting makes results independent of directory iteration order. A missing or unreadable folder
  // gives an empty list, because the error lands in ec instead of throwing.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace nubo::testing

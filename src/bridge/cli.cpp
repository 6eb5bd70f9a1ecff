/*
 * Handles the command-line verbs that act on or report about an already running instance, and
 * returns an exit code, or nothing when the arguments ask for a normal start. `call` and `listen`
 * find the running instance through its page URL and open the bridge WebSocket with the token from
 * that URL. They then exchange JSON frames, with results and events on stdout and diagnostics on
 * stderr. Help and version are answered before anything else unless the verb is `call` or
 * `listen`. Any other argument that is not a start option ends in the usage text and exit 2, so
 * nothing starts.
 */
#include "bridge/cli.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "bridge/access.h"
#include "bridge/client.h"
#include "bridge/instance.h"
#include "common/json.h"
#include "common/json_input.h"
#include "common/json_writer.h"
#include "core/build_config.h"

namespace nubo {
namespace {

constexpr char kNotRunning[] = "Nubo is not running.";

std::string dump(const Json& j) { return to_json_text(j); }

// Our own core writes a success as {"id":1,"ok":VALUE}: the value is printed as it came, which
// spares parsing and writing again a listing of hundreds of megabytes.
std::optional<std::string_view> ok_value_text(std::string_view frame) {
  // The fast path matches only this exact byte layout; a success written with other spacing or key
  // order still reaches full parsing in call. For example, {"id":1,"ok":[1,2]} yields the text
  // [1,2].
  constexpr std::string_view kPrefix = "{\"id\":1,\"ok\":";
  if (!frame.starts_with(kPrefix) || !frame.ends_with('}')) return std::nullopt;
  frame.remove_prefix(kPrefix.size());
  frame.remove_suffix(1);
  return frame;
}

// Connects to the running instance's bridge, or explains on stderr why not.
std::unique_ptr<bridge::BridgeClient> connect_to_instance() {
  auto url = running_instance_url();
  if (!url) {
    std::cerr << kNotRunning << "\n";
    return nullptr;
  }
  // Port and token both come from the page URL; the token travels in the query of the WebSocket
  // target.
  auto address = bridge::parse_page_url(*url);
  auto client = bridge::BridgeClient::connect(address->port, "/bridge?token=" + address->token);
  if (!client) {
    std::cerr << "Cannot reach the running Nubo: " << client.error() << "\n";
    return nullptr;
  }
  return std::move(client).value();
}

// Exit codes: 2 when the arguments are not JSON (checked before any connection), 1 for connection,
// send, receive or command errors, 0 with the result on stdout.
int call(const std::string& name, const std::string& args_text) {
  auto args = parse_json(args_text);
  if (!args) {
    std::cerr << "The arguments are not valid JSON: " << args.error() << "\n";
    return 2;
  }
  auto client = connect_to_instance();
  if (!client) return 1;
  Json request = Json::object();
  // One request per connection, so the id is always 1; ok_value_text and the id check below both
  // rely on that.
  request["id"] = 1;
  request["cmd"] = name;
  request["args"] = std::move(args).value();
  if (auto sent = client->send(dump(request)); !sent) {
    std::cerr << sent.error() << "\n";
    return 1;
  }
  for (;;) {
    auto message = client->receive();
    if (!message) {
      std::cerr << message.error() << "\n";
      return 1;
    }
    // An empty message means the server closed the connection cleanly rather than failing.
    if (!message.value()) {
      std::cerr << "The running Nubo closed the connection before answering.\n";
      return 1;
    }
    if (auto ok = ok_value_text(*message.value())) {
      std::cout.write(ok->data(), static_cast<std::streamsize>(ok->size()));
      std::cout << std::endl;
      return 0;
    }
    auto parsed = parse_json(*message.value());
    // A frame that is not JSON becomes a null Json, which fails the object test below and is
    // skipped like an event.
    const Json reply = parsed ? std::move(parsed).value() : Json();
    // Events arrive on the same connection; only our reply matters here.
    if (!reply.is_object() || reply.value("id", Json()) != Json(1)) continue;
    if (auto ok = reply.find("ok"); ok != reply.end()) {
      std::cout << dump(*ok) << std::endl;
      return 0;
    }
    // A reply with id 1 but neither "ok" nor "err" prints "no answer"; a string error prints bare,
    // any other error as JSON text.
    const Json err = reply.value("err", Json("no answer"));
    std::cerr << (err.is_string() ? err.get<std::string>() : dump(err)) << "\n";
    return 1;
  }
}

// Ends with 0 when the server closes or stdout fails, with 1 on a receive error.
int listen() {
  auto client = connect_to_instance();
  if (!client) return 1;
  // On stderr, so that stdout carries nothing but events.
  std::cerr << "Listening for events of the running Nubo.\n";
  for (;;) {
    auto message = client->receive();
    if (!message) {
      std::cerr << message.error() << "\n";
      return 1;
    }
    if (!message.value()) return 0;
    auto parsed = parse_json(*message.value());
    const Json frame = parsed ? std::move(parsed).value() : Json();
    // Replies and other frames without an "event" key are dropped.
    if (!frame.is_object() || !frame.contains("event")) continue;
    std::cout << dump(frame) << std::endl;
    if (!std::cout) return 0;  // the reader went away
  }
}

constexpr char kUsage[] =
    "Usage: nubo [--headless] [--autostart]\n"
    "       nubo call NAME [JSON]\n"
    "       nubo listen\n"
    "       nubo --ui-url\n"
    "       nubo --help | --version\n";

constexpr char kHelp[] =
    "\n"
    "Without a command, starts Nubo (a second start shows the running one).\n"
    "  --headless       no window, no tray and no hotkeys; works without a display\n"
    "  --autostart      started at log-on: the window stays hidden\n"
    "  call NAME [JSON] runs one command in the running Nubo; the result as JSON on stdout\n"
    "                   (exit 0) or the error text on stderr (exit 1)\n"
    "  listen           prints every event of the running Nubo as one JSON line\n"
    "  --ui-url         prints the address of the running Nubo's page\n"
    "  --help           prints this text\n"
    "  --version        prints the version\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

bool is_launch_option(std::string_view arg) { return arg == "--autostart" || arg == "--headless"; }

}  // namespace

// Traced: ["--headless","--version"] prints the version and returns 0; ["--headless"] returns none
// and the program starts; ["--hedless"] reports an unknown option and returns 2.
std::optional<int> run_cli(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& verb = args[0];
  // After `call` or `listen`, a later "--help" is taken as a command name or argument, not
  // answered here.
  if (verb != "call" && verb != "listen") {
    // Asked beside start options too, they answer and nothing starts.
    for (const auto& arg : args) {
      if (arg == "--help" || arg == "-h") {
        std::cout << kUsage << kHelp;
        return 0;
      }
    }
    for (const auto& arg : args) {
      if (arg == "--version" || arg == "-V") {
        std::cout << "nubo " << build::kVersion << "\n";
        return 0;
      }
    }
  }
  if (verb == "call") {
    // Accepts a name and an optional JSON argument; without the argument, "{}" is sent.
    if (args.size() < 2 || args.size() > 3) return usage();
    return call(args[1], args.size() == 3 ? args[2] : "{}");
  }
  if (verb == "listen") {
    if (args.size() != 1) return usage();
    return listen();
  }
  if (verb == "--ui-url") {
    auto url = running_instance_url();
    if (!url) {
      std::cerr << kNotRunning << "\n";
      return 1;
    }
    std::cout << *url << std::endl;
    return 0;
  }
  // Anything else must be a start option: a typo must not start the program.
  for (const auto& arg : args) {
    if (!is_launch_option(arg)) {
      std::cerr << "nubo: unknown option: " << arg << "\n";
      return usage();
    }
  }
  return std::nullopt;
}

}  // namespace nubo

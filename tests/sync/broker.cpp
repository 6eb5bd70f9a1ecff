/*
 * Runs a private mosquitto broker for the sync tests and publishes to it with mosquitto_pub.
 * TestCertificates::get makes a CA and two signed server certificates once per program with
 * openssl. The Broker constructor picks four loopback ports and writes an ACL and a config naming
 * those ports and certificates. start launches mosquitto and polls until every listener accepts a
 * connection, moving to fresh ports only before its first success; stop sends SIGTERM and waits.
 * Both publish helpers go through the plain TCP listener.
 */
#include "broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Success means exit code 0; each run is given up to 60s.
bool run_ok(const std::vector<std::string>& argv) {
  return run_program(argv, {}, 60s).exit_code == 0;
}

// A successful connect shows a listener is bound on the port; the socket is closed at once.
bool accepts_connections(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A server certificate for `name` signed by the CA in `dir`.
bool make_server_certificate(const fs::path& dir, const std::string& name, const fs::path& cert,
                             const fs::path& key) {
  // The .ext file carries the subjectAltName, the name a client's host check compares against.
  const fs::path csr = dir / (name + ".csr");
  const fs::path ext = dir / (name + ".ext");
  std::ofstream(ext) << "subjectAltName=DNS:" << name << "\n";
  // Two steps, key and request, then signing by the CA; && stops at the first openssl failure.
  return run_ok({"/usr/bin/openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                 csr.string(), "-subj", "/CN=" + name}) &&
         run_ok({"/usr/bin/openssl", "x509", "-req", "-in", csr.string(), "-CA",
                 (dir / "ca.pem").string(), "-CAkey", (dir / "ca.key").string(),
                 "-CAcreateserial", "-days", "2", "-extfile", ext.string(), "-out",
                 cert.string()});
}

}  // namespace

// Function-local statics are built on the first call only; the folder is declared first, so it
// outlives the paths into it. ok is false if any openssl step failed.
const TestCertificates& TestCertificates::get() {
  static TempDir dir;
  static const TestCertificates certs = [] {
    TestCertificates c;
    c.ca = dir / "ca.pem";
    c.localhost_cert = dir / "localhost.pem";
    c.localhost_key = dir / "localhost.key";
    c.other_cert = dir / "other.pem";
    c.other_key = dir / "other.key";
    c.ok = run_ok({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   (dir / "ca.key").string(), "-out", c.ca.string(), "-days", "2", "-subj",
                   "/CN=Nubo Test CA"}) &&
           make_server_certificate(dir.path(), "localhost", c.localhost_cert, c.localhost_key) &&
           make_server_certificate(dir.path(), "other-name.invalid", c.other_cert, c.other_key);
    return c;
  }();
  return certs;
}

// Port 0 lets the kernel choose; the socket is closed before returning, so the port is only known
// to be free at that moment.
uint16_t free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

Broker::Broker() {
  tcp_port_ = free_loopback_port();
  ws_port_ = free_loopback_port();
  wss_port_ = free_loopback_port();
  wss_other_port_ = free_loopback_port();
  write_config();
}

Broker::~Broker() { stop(); }

void Broker::write_config() const {
  const TestCertificates& certs = TestCertificates::get();
  std::ofstream acl(dir_ / "acl");
  // Only these three topic trees are readable and writable; anything else is refused.
  acl << "pattern readwrite nubo/#\npattern readwrite team/#\npattern readwrite bench/#\n";
  std::ofstream conf(dir_ / "mosquitto.conf");
  // Running as root, mosquitto would switch to its own user, who cannot read these files.
  if (geteuid() == 0) conf << "user root\n";
  // With per_listener_settings false, allow_anonymous and the ACL apply to every listener.
  conf << "per_listener_settings false\n"
       << "allow_anonymous true\n"
       << "acl_file " << (dir_ / "acl").string() << "\n"
       << "log_dest file " << (dir_ / "broker.log").string() << "\n"
       << "log_type all\n"
       << "persistence false\n"
       // Mosquitto needs a plain listener besides websockets ones.
       << "listener " << tcp_port_ << " 127.0.0.1\n"
       << "listener " << ws_port_ << "\nbind_interface lo\nprotocol websockets\n"
       << "listener " << wss_port_ << "\nbind_interface lo\nprotocol websockets\n"
       << "cafile " << certs.ca.string() << "\n"
       << "certfile " << certs.localhost_cert.string() << "\n"
       << "keyfile " << certs.localhost_key.string() << "\n"
       << "listener " << wss_other_port_ << "\nbind_interface lo\nprotocol websockets\n"
       << "cafile " << certs.ca.string() << "\n"
       << "certfile " << certs.other_cert.string() << "\n"
       << "keyfile " << certs.other_key.string() << "\n";
}

// Example: the first start fails on a taken port, so new ports and a new config are tried, up to
// three attempts; after one success, a later failure returns false at once.
bool Broker::start() {
  // A port found free may be taken by another test before mosquitto binds it: the first start
  // then moves to other ports. A restart keeps its ports, which clients are configured with.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start_once()) {
      started_before_ = true;
      return true;
    }
    if (started_before_) return false;
    tcp_port_ = free_loopback_port();
    ws_port_ = free_loopback_port();
    wss_port_ = free_loopback_port();
    wss_other_port_ = free_loopback_port();
    write_config();
  }
  return false;
}

bool Broker::start_once() {
  // Any earlier process is stopped first, so only one mosquitto owns the config's ports.
  stop();
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/sbin/mosquitto", "-c", (dir_ / "mosquitto.conf").string()},
      EnvChanges{});
  if (!process_->started()) return false;
  // The 20ms wait doubles as the pause between probes; all four listeners must answer within 30s.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_->wait(20ms)) return false;  // it ended: a port was taken or the config is bad
    if (accepts_connections(tcp_port_) && accepts_connections(ws_port_) &&
        accepts_connections(wss_port_) && accepts_connections(wss_other_port_)) {
      return true;
    }
  }
  return false;
}

// Resetting the pointer lets start_once create a new child on restart.
void Broker::stop() {
  if (!process_) return;
  process_->signal(SIGTERM);
  process_->wait(30s);
  process_.reset();
}

bool Broker::publish(const std::string& topic, const std::string& payload,
                     const std::vector<std::string>& extra) const {
  // The -q 1 flag asks for QoS 1; extra arguments go last, for example -r to retain.
  std::vector<std::string> argv = {"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                                   std::to_string(tcp_port_), "-q", "1", "-t", topic,
                                   "-m", payload};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_ok(argv);
}

bool Broker::publish_file(const std::string& topic, const fs::path& file,
                          const std::vector<std::string>& extra) const {
  std::vector<std::string> argv = {"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                                   std::to_string(tcp_port_), "-q", "1", "-t", topic,
                                   "-f", file.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_ok(argv);
}

// Empty when the log cannot be read yet.
std::string Broker::log() const { return read_file(dir_ / "broker.log"); }

}  // namespace nubo::testing

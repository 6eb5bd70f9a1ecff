// The CLIPBOARD selection on X11, on private connections: an owner thread that serves what this
// program copied (TARGETS, TIMESTAMP, MULTIPLE, INCR for large data) and counts owner changes
// through XFixes, and a reader connection that converts the selection for the readers. The
// toolkit's clipboard would need the GTK loop, which headless runs do not have.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/image_codec.h"
#include "common/text.h"
#include "common/utf8.h"
#include "platform/clipboard.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/clipboard_x11_connection.h"
#include "platform/linux/clipboard_x11_formats.h"
#include "platform/system.h"

namespace nubo::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using x11::Connection;

// How long an owner may take to answer one conversion or to send the next piece of a large
// transfer before the request is made again.
constexpr auto kAnswerTimeout = 2s;
// How often one conversion is asked for in all. An owner busy serving another program may
// answer late or drop what came in meanwhile (xclip does), so a later request often succeeds.
constexpr int kConversionAttempts = 3;
// How often a whole snapshot is taken again when the owner changed while it was read.
constexpr int kSnapshotAttempts = 3;
// A large transfer to another program that stopped asking for pieces is dropped after this.
constexpr auto kTransferIdle = 10s;

constexpr const char* kUtf8 = "UTF8_STRING";
constexpr const char* kTextPlainUtf8 = "text/plain;charset=utf-8";
constexpr const char* kTextPlain = "text/plain";
constexpr const char* kString = "STRING";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";
constexpr const char* kPng = "image/png";
constexpr const char* kPasswordHint = "x-kde-passwordManagerHint";

// What one write offers: target name -> bytes, in the order listed in TARGETS.
using Offer = std::vector<std::pair<std::string, std::shared_ptr<const std::string>>>;

// The offer this program serves and the server time it took the clipboard with.
struct OwnOffer {
  std::shared_ptr<const Offer> offer;
  Time since = CurrentTime;
};

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// STRING is Latin-1; none when the text has characters outside it.
std::optional<std::string> utf8_to_latin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size()) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Serves the selection while this program owns it and counts owner changes. Everything on its
// connection happens on its own thread; other threads hand it jobs.
class Owner {
 public:
  explicit Owner(std::unique_ptr<Connection> conn, int fixes_event_base)
      : conn_(std::move(conn)), fixes_event_base_(fixes_event_base) {
    Display* dpy = conn_->display();
    clipboard_ = conn_->atom("CLIPBOARD");
    targets_ = conn_->atom("TARGETS");
    timestamp_ = conn_->atom("TIMESTAMP");
    multiple_ = conn_->atom("MULTIPLE");
    atom_pair_ = conn_->atom("ATOM_PAIR");
    incr_ = conn_->atom("INCR");
    stamp_property_ = conn_->atom("NUBO_TIMESTAMP");
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(dpy, conn_->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attrs);
    XFixesSelectSelectionInput(dpy, conn_->root(), clipboard_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Pieces of a large transfer stay well below the largest request the server takes.
    chunk_ = std::min<size_t>(static_cast<size_t>(XMaxRequestSize(dpy)) * 4 - 1024, 256 * 1024);
    XSync(dpy, False);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] {
      name_this_thread("x11-clipboard");
      run();
    });
  }

  ~Owner() {
    {
      std::lock_guard lock(jobs_mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
    close(wake_fd_);
  }

  Window window() const { return window_; }
  uint32_t sequence() const { return sequence_.load(); }

  void on_change(std::function<void()> cb) {
    std::lock_guard lock(callback_mutex_);
    callback_ = std::move(cb);
  }

  // The offer currently served, none when another program owns the clipboard.
  OwnOffer current() {
    std::lock_guard lock(offer_mutex_);
    return {offer_, owned_since_};
  }

  uint64_t fetches() {
    std::lock_guard lock(fetch_mutex_);
    return fetches_;
  }

  bool wait_for_fetch(uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(fetch_mutex_);
    return fetch_cv_.wait_for(lock, limit, [&] { return fetches_ > seen; });
  }

  Status publish(Offer offer) {
    if (conn_->lost()) return Error{"Lost the connection to the display"};
    auto job = std::make_shared<Job>();
    job->offer = std::move(offer);
    auto done = job->done.get_future();
    {
      std::lock_guard lock(jobs_mutex_);
      if (stopping_) return Error{"The clipboard is closed"};
      jobs_.push_back(job);
    }
    wake();
    if (done.wait_for(5s) != std::future_status::ready) {
      return Error{"The display did not answer"};
    }
    return done.get();
  }

 private:
  struct Job {
    Offer offer;
    std::promise<Status> done;
  };
  // One large transfer to another program (the INCR protocol).
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    Clock::time_point last_activity;
  };

  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  }

  void run() {
    Display* dpy = conn_->display();
    for (;;) {
      std::deque<std::shared_ptr<Job>> jobs;
      {
        std::lock_guard lock(jobs_mutex_);
        if (stopping_) break;
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job->done.set_value(take_ownership(std::move(job->offer)));
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        handle(ev);
      }
      drop_idle_transfers();
      pollfd fds[2] = {{conn_->fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      poll(fds, 2, transfers_.empty() ? -1 : 1000);
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        [[maybe_unused]] auto r = read(wake_fd_, &n, sizeof n);
      }
    }
    XDestroyWindow(dpy, window_);
    XSync(dpy, False);
  }

  Status take_ownership(Offer offer) {
    Display* dpy = conn_->display();
    // Ownership needs a real server time: a zero-length append to our own window yields one.
    XChangeProperty(dpy, window_, stamp_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    const bool stamped = conn_->wait_for(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ &&
                 e.xproperty.atom == stamp_property_;
        },
        [&](const XEvent& e) { handle(e); }, ev, Clock::now() + kAnswerTimeout);
    if (!stamped) return Error{"The display did not answer"};
    const Time time = ev.xproperty.time;
    {
      std::lock_guard lock(offer_mutex_);
      offer_ = std::make_shared<const Offer>(std::move(offer));
      owned_since_ = time;
    }
    XSetSelectionOwner(dpy, clipboard_, window_, time);
    if (XGetSelectionOwner(dpy, clipboard_) != window_) {
      std::lock_guard lock(offer_mutex_);
      offer_.reset();
      return Error{"Cannot take ownership of the clipboard"};
    }
    return {};
  }

  void handle(const XEvent& ev) {
    if (ev.type == fixes_event_base_ + XFixesSelectionNotify) {
      sequence_.fetch_add(1);
      std::function<void()> cb;
      {
        std::lock_guard lock(callback_mutex_);
        cb = callback_;
      }
      if (cb) cb();
      return;
    }
    switch (ev.type) {
      case SelectionRequest:
        serve(ev.xselectionrequest);
        break;
      case SelectionClear:
        if (ev.xselectionclear.selection == clipboard_) {
          std::lock_guard lock(offer_mutex_);
          // A clear older than our latest ownership belongs to an earlier one.
          if (ev.xselectionclear.time == CurrentTime || ev.xselectionclear.time >= owned_since_) {
            offer_.reset();
          }
        }
        break;
      case PropertyNotify:
        if (ev.xproperty.state == PropertyDelete) continue_transfer(ev.xproperty);
        break;
      case DestroyNotify:
        std::erase_if(transfers_, [&](const Transfer& t) {
          return t.requestor == ev.xdestroywindow.window;
        });
        break;
      default:
        break;
    }
  }

  void serve(const XSelectionRequestEvent& req) {
    Display* dpy = conn_->display();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // Obsolete clients pass no property: the target names it.
    reply.property = req.property != None ? req.property : req.target;

    std::shared_ptr<const Offer> offer;
    Time since = 0;
    {
      std::lock_guard lock(offer_mutex_);
      offer = offer_;
      since = owned_since_;
    }
    bool ok = offer && req.selection == clipboard_ && req.owner == window_ &&
              (req.time == CurrentTime || req.time >= since);
    conn_->begin_trap();
    if (ok) {
      if (req.target == multiple_) {
        ok = req.property != None && convert_multiple(req.requestor, req.property, *offer, since);
      } else {
        ok = convert(req.requestor, req.target, reply.property, *offer, since);
      }
    }
    if (!ok) reply.property = None;
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    conn_->end_trap();
  }

  bool convert(Window requestor, Atom target, Atom property, const Offer& offer, Time since) {
    Display* dpy = conn_->display();
    if (target == targets_) {
      std::vector<Atom> list = {targets_, timestamp_, multiple_};
      for (const auto& [name, bytes] : offer) list.push_back(conn_->atom(name.c_str()));
      XChangeProperty(dpy, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()),
                      static_cast<int>(list.size()));
      return true;
    }
    if (target == timestamp_) {
      const long stamp = static_cast<long>(since);
      XChangeProperty(dpy, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&stamp), 1);
      return true;
    }
    const std::string name = conn_->atom_name(target);
    auto it = std::find_if(offer.begin(), offer.end(),
                           [&](const auto& entry) { return entry.first == name; });
    if (it == offer.end()) return false;
    const auto& data = it->second;
    if (data->size() <= chunk_) {
      XChangeProperty(dpy, requestor, property, target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()),
                      static_cast<int>(data->size()));
      count_fetch();
      return true;
    }
    // Too large for one request: announce the size and send pieces each time the requestor
    // deletes the property.
    XSelectInput(dpy, requestor, PropertyChangeMask | StructureNotifyMask);
    const long size = static_cast<long>(data->size());
    XChangeProperty(dpy, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    std::erase_if(transfers_, [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    transfers_.push_back(Transfer{requestor, property, target, data, 0, Clock::now()});
    return true;
  }

  // MULTIPLE: a list of (target, property) pairs on the requestor; each failed pair gets None.
  bool convert_multiple(Window requestor, Atom property, const Offer& offer, Time since) {
    Display* dpy = conn_->display();
    x11::Property pairs = x11::read_property(dpy, requestor, property, false);
    std::vector<unsigned long> atoms = pairs.longs();
    if (atoms.empty() || atoms.size() % 2 != 0) return false;
    for (size_t i = 0; i < atoms.size(); i += 2) {
      const Atom target = atoms[i];
      const Atom prop = atoms[i + 1];
      if (target == multiple_ || prop == None || !convert(requestor, target, prop, offer, since)) {
        atoms[i + 1] = None;
      }
    }
    XChangeProperty(dpy, requestor, property, atom_pair_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
    return true;
  }

  void continue_transfer(const XPropertyEvent& ev) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == ev.window && t.property == ev.atom;
    });
    if (it == transfers_.end()) return;
    Display* dpy = conn_->display();
    Transfer& t = *it;
    const size_t n = std::min(chunk_, t.data->size() - t.offset);
    conn_->begin_trap();
    // The last piece is empty: it tells the requestor that the data is complete.
    XChangeProperty(dpy, t.requestor, t.property, t.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data->data() + t.offset),
                    static_cast<int>(n));
    const bool failed = conn_->end_trap() != 0;
    t.offset += n;
    t.last_activity = Clock::now();
    if (n == 0 && !failed) count_fetch();
    if (n == 0 || failed) finish_transfer(it);
  }

  // Another program has received all of some data we offer.
  void count_fetch() {
    {
      std::lock_guard lock(fetch_mutex_);
      ++fetches_;
    }
    fetch_cv_.notify_all();
  }

  void finish_transfer(std::vector<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers_.erase(it);
    const bool still_used = std::any_of(transfers_.begin(), transfers_.end(),
                                        [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) {
      conn_->begin_trap();
      XSelectInput(conn_->display(), requestor, NoEventMask);
      conn_->end_trap();
    }
  }

  void drop_idle_transfers() {
    const auto now = Clock::now();
    for (size_t i = 0; i < transfers_.size();) {
      if (now - transfers_[i].last_activity > kTransferIdle) {
        finish_transfer(transfers_.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }

  std::unique_ptr<Connection> conn_;
  int fixes_event_base_;
  Atom clipboard_, targets_, timestamp_, multiple_, atom_pair_, incr_, stamp_property_;
  Window window_ = None;
  size_t chunk_ = 0;
  std::vector<Transfer> transfers_;  // owner thread only

  std::atomic<uint32_t> sequence_{0};
  std::mutex callback_mutex_;
  std::function<void()> callback_;
  std::mutex offer_mutex_;
  std::shared_ptr<const Offer> offer_;
  Time owned_since_ = CurrentTime;
  std::mutex fetch_mutex_;
  std::condition_variable fetch_cv_;
  uint64_t fetches_ = 0;
  std::mutex jobs_mutex_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stopping_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
};

// Converts the selection on a connection of its own; one read at a time. It also follows the
// owner changes (XFixes), in the same order as the answers to its conversions, so that it can
// tell which copy an answer belongs to.
class Reader {
 public:
  Reader(std::unique_ptr<Connection> conn, int fixes_event_base)
      : conn_(std::move(conn)), fixes_event_base_(fixes_event_base) {
    Display* dpy = conn_->display();
    clipboard_ = conn_->atom("CLIPBOARD");
    targets_ = conn_->atom("TARGETS");
    incr_ = conn_->atom("INCR");
    for (size_t i = 0; i < std::size(properties_); ++i) {
      properties_[i] = conn_->atom(("NUBO_SELECTION_" + std::to_string(i)).c_str());
    }
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(dpy, conn_->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attrs);
    XFixesSelectSelectionInput(dpy, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(dpy, False);
  }

  ~Reader() { XDestroyWindow(conn_->display(), window_); }

  std::mutex& mutex() { return mutex_; }
  Window owner() { return XGetSelectionOwner(conn_->display(), clipboard_); }
  bool lost() const { return conn_->lost(); }

  // Starts a read: takes in every owner change the server reported up to now and returns the
  // copy that is on the clipboard from here on.
  ClipboardMark begin_read() {
    XSync(conn_->display(), False);
    take_events();
    changes_at_answer_ = mark_.changes;
    return mark_;
  }
  // Whether every answer since begin_read() came before any change of owner: then they all
  // belong to the copy begin_read() returned. A change reported after the last answer does
  // not matter: that answer had already come from the earlier owner.
  bool answers_belong_to(const ClipboardMark& copy) const {
    return changes_at_answer_ == copy.changes;
  }

  // True when the last conversion got no usable answer: the owner kept silent through every
  // attempt, the owner changed meanwhile, or the display is gone.
  bool unanswered() const { return unanswered_; }

  // The names of the offered targets; none when the owner refuses TARGETS (an old program:
  // ask for each target anyway). Check unanswered() on none.
  std::optional<std::vector<std::string>> targets() {
    auto got = convert(targets_);
    if (!got) return std::nullopt;
    std::vector<unsigned long> atoms = got->longs();
    std::vector<std::string> names;
    for (unsigned long a : atoms) {
      conn_->begin_trap();
      std::string name = conn_->atom_name(a);
      if (conn_->end_trap() == 0 && !name.empty()) names.push_back(std::move(name));
    }
    return names;
  }

  std::optional<std::string> fetch(const char* target) {
    auto got = convert(conn_->atom(target));
    if (!got || got->format != 8) return std::nullopt;
    return std::move(got->bytes);
  }

 private:
  void note(const XEvent& e) {
    if (e.type != fixes_event_base_ + XFixesSelectionNotify) return;
    const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
    if (n.selection != clipboard_) return;
    mark_.owner = n.owner;
    mark_.since = n.selection_timestamp;
    ++mark_.changes;
  }

  bool is_owner_change(const XEvent& e) const {
    return e.type == fixes_event_base_ + XFixesSelectionNotify &&
           reinterpret_cast<const XFixesSelectionNotifyEvent&>(e).selection == clipboard_;
  }

  // Owner changes are noted; anything else still queued answers an earlier read that was
  // given up and is of no use now.
  void take_events() {
    Display* dpy = conn_->display();
    while (!conn_->lost() && XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      note(ev);
    }
  }

  Atom next_property() { return properties_[next_property_++ % std::size(properties_)]; }

  enum class Wait { Done, TimedOut, OwnerChanged };

  // Waits for an event that `match` accepts. An owner change ends the wait when
  // `until_owner_changes`, else it is only noted.
  Wait wait(const std::function<bool(const XEvent&)>& match, XEvent& out,
            bool until_owner_changes) {
    XEvent ev;
    const bool got = conn_->wait_for(
        [&](const XEvent& e) { return (until_owner_changes && is_owner_change(e)) || match(e); },
        [&](const XEvent& e) { note(e); }, ev, Clock::now() + kAnswerTimeout);
    if (!got) return Wait::TimedOut;
    if (until_owner_changes && is_owner_change(ev)) {
      note(ev);
      return Wait::OwnerChanged;
    }
    out = ev;
    return Wait::Done;
  }

  std::optional<x11::Property> convert(Atom target) {
    unanswered_ = false;
    take_events();
    Display* dpy = conn_->display();
    std::vector<Atom> asked;  // every attempt may still be answered
    for (int attempt = 0; attempt < kConversionAttempts && !conn_->lost(); ++attempt) {
      Atom property = next_property();
      XDeleteProperty(dpy, window_, property);
      XConvertSelection(dpy, clipboard_, target, property, window_, CurrentTime);
      asked.push_back(property);
      XEvent ev;
      const Wait answer = wait(
          [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                   e.xselection.selection == clipboard_ && e.xselection.target == target &&
                   (e.xselection.property == None ||
                    std::find(asked.begin(), asked.end(), e.xselection.property) != asked.end());
          },
          ev, /*until_owner_changes=*/true);
      // What the previous owner held is gone; an answer now could be either copy's.
      changes_at_answer_ = mark_.changes;
      if (answer == Wait::OwnerChanged) break;
      if (answer == Wait::TimedOut) continue;
      if (ev.xselection.property == None) return std::nullopt;  // refused
      property = ev.xselection.property;
      x11::Property first = x11::read_property(dpy, window_, property, true);
      if (!first.exists()) return std::nullopt;
      if (first.type != incr_) return first;
      auto whole = receive_incr(property);
      if (whole) return whole;
      // The owner stopped sending pieces: ask again.
    }
    unanswered_ = true;
    return std::nullopt;
  }

  // Large data: deleting the INCR property asks for the first piece; each new value is the
  // next piece, and an empty one ends the transfer. None when a piece does not come. The
  // transfer is the answering owner's even when another program takes the clipboard meanwhile.
  std::optional<x11::Property> receive_incr(Atom property) {
    Display* dpy = conn_->display();
    x11::Property whole;
    for (;;) {
      XEvent ev;
      const Wait piece = wait(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ &&
                   e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
          },
          ev, /*until_owner_changes=*/false);
      if (piece != Wait::Done) return std::nullopt;
      x11::Property part = x11::read_property(dpy, window_, property, true);
      if (!part.exists()) continue;
      if (part.items == 0) break;
      whole.type = part.type;
      whole.format = part.format;
      whole.items += part.items;
      whole.bytes += part.bytes;
    }
    if (whole.type == None) {  // nothing but the closing empty piece
      whole.type = XA_STRING;
      whole.format = 8;
    }
    return whole;
  }

  std::unique_ptr<Connection> conn_;
  int fixes_event_base_;
  std::mutex mutex_;
  Atom clipboard_, targets_, incr_;
  Atom properties_[8];
  unsigned next_property_ = 0;
  ClipboardMark mark_;
  uint64_t changes_at_answer_ = 0;  // mark_.changes when the latest answer came
  bool unanswered_ = false;
  Window window_ = None;
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(std::unique_ptr<Owner> owner, std::unique_ptr<Reader> reader)
      : owner_(std::move(owner)), reader_(std::move(reader)) {}

  uint32_t sequence() override { return owner_->sequence(); }
  void on_change(std::function<void()> callback) override {
    owner_->on_change(std::move(callback));
  }

  std::optional<std::vector<std::string>> read_file_list() override {
    std::lock_guard lock(reader_->mutex());
    return consistently([&](Source& src) { return file_list(src); })
        .value_or(std::nullopt);
  }

  std::optional<RgbaImage> read_image() override {
    std::lock_guard lock(reader_->mutex());
    auto read = consistently([&](Source& src) -> std::optional<RgbaImage> {
      for (const auto& target : image_candidates(src)) {
        auto data = src.fetch(*reader_, target.c_str());
        if (!data) continue;
        if (auto image = decode_image(*data)) return std::move(image).value();
      }
      return std::nullopt;
    });
    return read.value_or(std::nullopt);
  }

  Result<std::string> read_text() override {
    std::lock_guard lock(reader_->mutex());
    auto read = consistently([&](Source& src) { return text(src); });
    if (!read) return Error{"The clipboard could not be read"};
    return std::move(*read);
  }

  bool read_concealed() override {
    std::lock_guard lock(reader_->mutex());
    return consistently([&](Source& src) { return concealed(src); }).value_or(false);
  }

  std::optional<ClipboardSnapshot> read_snapshot() override {
    std::lock_guard lock(reader_->mutex());
    return consistently([&](Source& src) {
      ClipboardSnapshot snap;
      snap.concealed = concealed(src);
      if (snap.concealed) return snap;
      snap.files = file_list(src);
      if (snap.files) return snap;
      // The encoded bytes only: decoding a large picture is for the caller, off this path.
      for (const auto& target : image_candidates(src)) {
        if (auto data = src.fetch(*reader_, target.c_str())) {
          snap.image = EncodedImage{target, std::move(*data)};
          break;
        }
      }
      if (auto t = text(src)) snap.text = std::move(t).value();
      return snap;
    });
  }

  Status write_text(std::string_view text) override {
    auto bytes = std::make_shared<const std::string>(text);
    Offer offer = {{kUtf8, bytes}, {kTextPlainUtf8, bytes}, {kTextPlain, bytes}};
    if (auto latin1 = utf8_to_latin1(text)) {
      offer.emplace_back(kString, std::make_shared<const std::string>(std::move(*latin1)));
    }
    return owner_->publish(std::move(offer));
  }

  Status write_image(const RgbaImage& image) override {
    auto png = encode_png(image);
    if (!png) return Error{png.error()};
    return owner_->publish(
        {{kPng, std::make_shared<const std::string>(std::move(png).value())}});
  }

  Status write_targets(std::vector<std::pair<std::string, std::string>> targets) {
    Offer offer;
    for (auto& [name, bytes] : targets) {
      offer.emplace_back(std::move(name), std::make_shared<const std::string>(std::move(bytes)));
    }
    return owner_->publish(std::move(offer));
  }

  Status write_file_list(const std::vector<std::string>& paths) override {
    std::string joined;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (i) joined += '\n';
      joined += paths[i];
    }
    auto text = std::make_shared<const std::string>(std::move(joined));
    return owner_->publish({{kGnomeFiles, std::make_shared<const std::string>(
                                              x11::make_gnome_copied_files(paths))},
                            {kUriList, std::make_shared<const std::string>(
                                           x11::make_uri_list(paths))},
                            {kUtf8, text},
                            {kTextPlainUtf8, text}});
  }

  uint64_t fetches() override { return owner_->fetches(); }
  bool wait_for_fetch(uint64_t seen, std::chrono::milliseconds limit) override {
    return owner_->wait_for_fetch(seen, limit);
  }

 private:
  // Where one read takes its data from: our own offer when we own the clipboard (no round
  // trip through the server for data we hold), else the owning program.
  struct Source {
    bool empty = false;
    bool unanswered = false;  // the owner did not even list its targets
    std::shared_ptr<const Offer> own;
    Time own_since = CurrentTime;
    std::optional<std::vector<std::string>> targets;  // none: the owner does not list them

    bool offers(const char* target) const {
      if (unanswered) return false;
      if (!targets) return true;  // try it anyway
      return std::find(targets->begin(), targets->end(), target) != targets->end();
    }
    std::optional<std::string> fetch(Reader& reader, const char* target) const {
      if (own) {
        for (const auto& [name, bytes] : *own) {
          if (name == target) return *bytes;
        }
        return std::nullopt;
      }
      return reader.fetch(target);
    }
  };

  Source source() {
    Source src;
    const Window owner = reader_->owner();
    if (owner == None) {
      src.empty = true;
      src.targets = std::vector<std::string>{};
      return src;
    }
    if (owner == owner_->window()) {
      if (OwnOffer own = owner_->current(); own.offer) {
        src.own = own.offer;
        src.own_since = own.since;
        src.targets = std::vector<std::string>{};
        for (const auto& entry : *own.offer) src.targets->push_back(entry.first);
        return src;
      }
    }
    src.targets = reader_->targets();
    src.unanswered = !src.targets && reader_->unanswered();
    return src;
  }

  // Runs `read` against the current owner and returns its result together with the copy it
  // came from, taking it again when the owner changed meanwhile. None when the owner never
  // stayed put long enough, or kept silent.
  template <class Read>
  auto consistently(Read&& read) -> std::optional<decltype(read(std::declval<Source&>()))> {
    for (int attempt = 0; attempt < kSnapshotAttempts && !reader_->lost(); ++attempt) {
      const ClipboardMark copy = reader_->begin_read();
      Source src = source();
      auto result = read(src);
      if (!reader_->answers_belong_to(copy)) continue;
      // Our own offer must be the one the mark names; it is replaced before the server hears.
      if (src.own && (copy.owner != owner_->window() || copy.since != src.own_since)) continue;
      if (src.unanswered) return std::nullopt;
      if constexpr (std::is_same_v<decltype(result), ClipboardSnapshot>) result.mark = copy;
      return result;
    }
    return std::nullopt;
  }

  std::optional<std::vector<std::string>> file_list(Source& src) {
    for (const char* target : {kUriList, kGnomeFiles}) {
      if (!src.offers(target)) continue;
      auto data = src.fetch(*reader_, target);
      if (!data) continue;
      auto paths = target == kUriList ? x11::parse_uri_list(*data)
                                      : x11::parse_gnome_copied_files(*data);
      if (!paths.empty()) return paths;
    }
    return std::nullopt;
  }

  // Picture targets worth asking for, PNG first.
  std::vector<std::string> image_candidates(const Source& src) {
    std::vector<std::string> out;
    if (src.offers(kPng)) out.push_back(kPng);
    if (src.targets) {
      for (const auto& t : *src.targets) {
        if (t.rfind("image/", 0) == 0 && t != kPng) out.push_back(t);
      }
    }
    return out;
  }

  Result<std::string> text(Source& src) {
    if (src.empty) return Error{"The clipboard is empty"};
    for (const char* target : {kUtf8, kTextPlainUtf8, kString, kTextPlain}) {
      if (!src.offers(target)) continue;
      auto data = src.fetch(*reader_, target);
      if (!data) continue;
      std::string text = target == kString ? latin1_to_utf8(*data) : std::move(*data);
      if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
      if (!is_valid_utf8(text)) {
        if (target == kTextPlain) continue;
        return Error{"The clipboard text is not valid UTF-8"};
      }
      return text;
    }
    return Error{"The clipboard holds no text"};
  }

  bool concealed(Source& src) {
    if (!src.targets || !src.offers(kPasswordHint)) return false;
    auto hint = src.fetch(*reader_, kPasswordHint);
    return hint && trim(*hint) == "secret";
  }

  std::unique_ptr<Owner> owner_;
  std::unique_ptr<Reader> reader_;
};

}  // namespace

Status x11::write_targets(Clipboard& clipboard,
                          std::vector<std::pair<std::string, std::string>> targets) {
  auto* x = dynamic_cast<X11Clipboard*>(&clipboard);
  if (!x) return Error{"Not an X11 clipboard"};
  return x->write_targets(std::move(targets));
}

Result<std::shared_ptr<Clipboard>> open_system_clipboard() {
  auto owner_conn = Connection::open();
  if (!owner_conn) return Error{owner_conn.error()};
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(owner_conn.value()->display(), &event_base, &error_base)) {
    return Error{"The X server lacks the XFIXES extension"};
  }
  auto reader_conn = Connection::open();
  if (!reader_conn) return Error{reader_conn.error()};
  int reader_event_base = 0;
  if (!XFixesQueryExtension(reader_conn.value()->display(), &reader_event_base, &error_base)) {
    return Error{"The X server lacks the XFIXES extension"};
  }
  auto owner = std::make_unique<Owner>(std::move(owner_conn).value(), event_base);
  auto reader = std::make_unique<Reader>(std::move(reader_conn).value(), reader_event_base);
  return std::shared_ptr<Clipboard>(
      std::make_shared<X11Clipboard>(std::move(owner), std::move(reader)));
}

}  // namespace nubo::platform

void nubo::platform::on_display_lost(std::function<void()> handler) {
  x11::set_loss_handler(std::move(handler));
}

// The X11 backend against a private Xvfb and real clipboard tools (xclip, xsel, xprop, xev).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "capture_fixture.h"
#include "clipboard/copy_back.h"
#include "clipboard/data_urls.h"
#include "clipboard/monitor.h"
#include "common/base64.h"
#include "core/runtime.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/clipboard_x11_formats.h"
#include "x11_fixture.h"

namespace nubo::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(X11Test, TextCopiedWithXclipIsCapturedByTheRunningMonitor) {
  runtime = std::make_unique<Runtime>(2);
  start_clipboard_services(*app, *runtime);
  // The monitor takes its baseline on the runtime; copies made before that are not recorded,
  // so copy until one is.
  std::vector<std::unique_ptr<ChildProcess>> copies;
  // Each attempt starts a fresh xclip owner with a numbered text and waits up to 2s for an event.
  // Earlier owners stay in the vector, so their processes stay alive while a newer copy takes the
  // selection.
  const bool seen = wait_until([&] {
    copies.push_back(xclip_copy("hello from xclip " + std::to_string(copies.size())));
    return wait_until([&] { return !events.payloads("clipboard-updated").empty(); }, 2s);
  });
  ASSERT_TRUE(seen);
  // Only the prefix is checked because which numbered copy gets recorded first depends on when the
  // baseline was taken on the runtime.
  const Json entry = events.payloads("clipboard-updated").front();
  EXPECT_EQ(entry["content_type"], "text");
  EXPECT_TRUE(entry["content"].get<std::string>().starts_with("hello from xclip "));
}

// The list mixes a comment line, a percent-encoded space, a localhost host and an https URI. Only
// the two local files survive, decoded and joined by "\n" into one file entry.
TEST_F(X11Test, FileListCopiedAsUriListBecomesAFileEntry) {
  auto xclip = xclip_copy("# copied\r\nfile:///tmp/some%20dir/a.txt\r\nfile://localhost/tmp/b.txt\r\n"
                          "https://example.com/not-a-file\r\n",
                          "text/uri-list");
  capture();
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].content_type, "file");
  EXPECT_EQ(rows()[0].content, "/tmp/some dir/a.txt\n/tmp/b.txt");
}

// The PNG passes through xclip, the capture pass and a stored data URL, and the pixels are then
// compared byte for byte. Any colour or alpha change along that path fails the test.
TEST_F(X11Test, PngCopiedAsImageBecomesAnImageEntryWithTheSamePixels) {
  const RgbaImage img = test_image(64, 48, 5);
  auto xclip = xclip_copy(encode_png(img).value(), "image/png");
  capture();
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].content_type, "image");
  const RgbaImage back = image_of_data_url(rows()[0].content);
  EXPECT_EQ(back.width, 64u);
  EXPECT_EQ(back.height, 48u);
  EXPECT_EQ(back.rgba, img.rgba);
}

// Copy-back sets the self-write fingerprint. The next capture pass therefore prints the
// fingerprint match line instead of adding a row, and the row count stays 1.
TEST_F(X11Test, CopyBackWithoutPasteReachesOtherProgramsAndIsNotRecorded) {
  auto xclip = xclip_copy("the user's copy");
  capture();
  ASSERT_EQ(rows().size(), 1u);

  ASSERT_TRUE(copy_to_clipboard(*app, "written back", "text", false, 0, false).ok());
  // Two separate X tools read the text back, so it is served through the X selection and not only
  // held inside the process.
  EXPECT_EQ(xclip_paste(), "written back");
  EXPECT_EQ(x->run({"/usr/bin/xsel", "--clipboard", "--output"}).out, "written back");
  ::testing::internal::CaptureStdout();
  capture();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Fingerprint Match (Text)"),
            std::string::npos);
  EXPECT_EQ(rows().size(), 1u);
  // Paste was false, so no keys may have been injected.
  EXPECT_TRUE(keys->sent().empty());
}

// The extra x-kde-passwordManagerHint target marks the copy as concealed. Capture then stores no
// row and emits no event at all.
TEST_F(X11Test, ConcealedCopyIsNotRecorded) {
  auto password_manager = other_program();
  ASSERT_TRUE(platform::x11::write_targets(*password_manager,
                                           {{"UTF8_STRING", "correct horse battery"},
                                            {"x-kde-passwordManagerHint", "secret"}})
                  .ok());
  capture();
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(events.all().empty());

  // The same program copying without the hint is recorded.
  ASSERT_TRUE(password_manager->write_text("plain text").ok());
  capture();
  EXPECT_EQ(row_contents(), std::vector<std::string>{"plain text"});
}

// The 6 MiB of multi-byte text is large enough that the transfer goes in pieces in both
// directions. EXPECT_TRUE on == is used instead of EXPECT_EQ so a failure does not print megabytes
// of text.
TEST_F(X11Test, LargeTextRoundTripsInPiecesBothWays) {
  std::string big;
  for (int i = 0; big.size() < 6 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + " äöü\n";

  auto xclip = xclip_copy(big);
  // The read is polled until the full size arrives, because xclip may not own the selection yet
  // when the first read runs.
  ASSERT_TRUE(wait_until([&] {
    auto t = system->read_text();
    return t.ok() && t.value().size() == big.size();
  }));
  EXPECT_EQ(system->read_text().value(), big);

  // This is the reverse direction: this program owns the big text, and both xclip and a second
  // connection must receive all of it.
  ASSERT_TRUE(system->write_text(big).ok());
  const std::string pasted = xclip_paste();
  EXPECT_EQ(pasted.size(), big.size());
  EXPECT_TRUE(pasted == big);
  auto other = other_program();
  auto read = other->read_text();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(read.value() == big);
}

TEST_F(X11Test, WritersOfferWhatOtherProgramsRead) {
  // Text: the usual targets, readable by xclip and by another program.
  ASSERT_TRUE(system->write_text("grüße").ok());
  const std::string targets = xclip_paste("TARGETS");
  // The TARGETS reply must list each of these names so that both old and UTF-8-aware readers find
  // a form they accept.
  for (const char* t : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
    EXPECT_NE(targets.find(t), std::string::npos) << t << " missing in " << targets;
  }
  // "grüße" is 7 bytes in UTF-8. As STRING, ü becomes the single byte 0xFC and ß becomes 0xDF,
  // giving 5 bytes.
  EXPECT_EQ(xclip_paste("STRING"), "gr\xFC\xDF" "e");  // Latin-1

  // Image: the same width, height and pixel bytes come back.
  const RgbaImage img = test_image(40, 30, 2);
  ASSERT_TRUE(system->write_image(img).ok());
  auto png = decode_image(xclip_paste("image/png"));
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(png.value().rgba, img.rgba);
  auto other = other_program();
  auto read = other->read_image();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->width, 40u);
  EXPECT_EQ(read->height, 30u);
  EXPECT_EQ(read->rgba, img.rgba);

  // Files: both list forms, and back to the same paths.
  const std::vector<std::string> paths = {"/tmp/a b/ü.txt", "/tmp/c.txt"};
  ASSERT_TRUE(system->write_file_list(paths).ok());
  // Both forms percent-encode the space and each UTF-8 byte of ü. The uri-list form ends every
  // line with CRLF, while the gnome form starts with the action line "copy", uses bare LF and has
  // no final break.
  EXPECT_EQ(xclip_paste("text/uri-list"),
            "file:///tmp/a%20b/%C3%BC.txt\r\nfile:///tmp/c.txt\r\n");
  EXPECT_EQ(xclip_paste("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/a%20b/%C3%BC.txt\nfile:///tmp/c.txt");
  EXPECT_EQ(other->read_file_list(), paths);
}

TEST_F(X11Test, ReadersTakeWhatOtherProgramsOffer) {
  auto other = other_program();
  // Latin-1 text from an old program.
  ASSERT_TRUE(platform::x11::write_targets(*other, {{"STRING", "caf\xE9"}}).ok());
  // The Latin-1 byte 0xE9 offered as STRING is returned converted to UTF-8 "é".
  EXPECT_EQ(system->read_text().value(), "café");
  // Text cut at the first NUL; an empty text is a text.
  ASSERT_TRUE(platform::x11::write_targets(*other, {{"UTF8_STRING", std::string("ab\0cd", 5)}}).ok());
  EXPECT_EQ(system->read_text().value(), "ab");
  // An empty UTF8_STRING still reads as ok with an empty value, so "empty text" stays distinct
  // from "no text".
  ASSERT_TRUE(platform::x11::write_targets(*other, {{"UTF8_STRING", ""}}).ok());
  ASSERT_TRUE(system->read_text().ok());
  EXPECT_EQ(system->read_text().value(), "");
  // A picture in another format the decoder reads.
  const RgbaImage img = test_image(8, 8, 7);
  // An image target the decoder cannot handle is listed first. The reader still finds the PNG
  // target and returns its pixels.
  ASSERT_TRUE(platform::x11::write_targets(*other, {{"image/x-unknown", "junk"},
                                                    {"image/png", encode_png(img).value()}})
                  .ok());
  auto read = system->read_image();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->rgba, img.rgba);
  // File lists from a file manager's own target; entries that are not UTF-8 are dropped.
  ASSERT_TRUE(platform::x11::write_targets(
                  *other, {{"x-special/gnome-copied-files",
                            "cut\nfile:///home/u/ok.txt\nfile:///home/u/bad%FF.txt"}})
                  .ok());
  EXPECT_EQ(system->read_file_list(), std::vector<std::string>{"/home/u/ok.txt"});
  // Only a file-list target is offered here, and read_text does not fall back to the paths, so it
  // fails.
  EXPECT_FALSE(system->read_text().ok());
}

// A GTK 3 application on the other side (python3-gi).
class GtkInteropTest : public X11Test {
 protected:
  // gtk() runs the helper script to completion and returns its output. gtk_owner() below leaves
  // the script running as clipboard owner.
  Finished gtk(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", NUBO_GTK_CLIPBOARD_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return x->run(argv);
  }
  std::unique_ptr<ChildProcess> gtk_owner(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", NUBO_GTK_CLIPBOARD_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = x->start(argv);
    // Waiting up to 30s for "ready" keeps capture() from running before GTK has taken the
    // selection.
    EXPECT_TRUE(child->wait_for_stderr("ready", 30s)) << child->err();
    return child;
  }
};

TEST_F(GtkInteropTest, TextBothWays) {
  // The text includes 2-byte letters and a 4-byte emoji, so any target or conversion that loses
  // non-ASCII characters fails here.
  ASSERT_TRUE(system->write_text("grüße 👋 from nubo").ok());
  EXPECT_EQ(gtk({"get-text"}).out, "grüße 👋 from nubo");

  auto owner = gtk_owner({"set-text", "from gtk ✓"});
  capture();
  EXPECT_EQ(row_contents(), std::vector<std::string>{"from gtk ✓"});
}

TEST_F(GtkInteropTest, PicturesBothWays) {
  const RgbaImage img = test_image(7, 5, 11);
  ASSERT_TRUE(system->write_image(img).ok());
  // The script prints a "W H\n" header and then raw RGBA bytes. For 7×5 the header "7 5\n" is
  // exactly 4 characters, which is what substr(4) skips.
  const Finished got = gtk({"get-image"});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  ASSERT_TRUE(got.out.starts_with("7 5\n"));
  EXPECT_EQ(got.out.substr(4), std::string(img.rgba.begin(), img.rgba.end()));

  const auto png = dir / "from-gtk.png";
  write_file(png, encode_png(img).value());
  auto owner = gtk_owner({"set-image", png.string()});
  capture();
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(image_of_data_url(rows()[0].content).rgba, img.rgba);
}

TEST_F(GtkInteropTest, FileListsReachGtk) {
  ASSERT_TRUE(system->write_file_list({"/tmp/one file.txt", "/tmp/two.txt"}).ok());
  // GTK receives the URIs with the space percent-encoded and "\n" after every line, including the
  // last.
  EXPECT_EQ(gtk({"get-uris"}).out, "file:///tmp/one%20file.txt\nfile:///tmp/two.txt\n");
}

TEST_F(X11Test, ForegroundAppIsTheActiveWindowsExecutable) {
  const auto root = x->run({"/usr/bin/xwininfo", "-root"}).out;
  const size_t at = root.find("Window id: ");
  ASSERT_NE(at, std::string::npos);
  // xwininfo prints the root id in hex after "Window id: ", which is 11 characters. It is parsed
  // with base 16, where a leading "0x" is accepted, and turned into decimal for xprop.
  const std::string root_id = std::to_string(std::stoul(root.substr(at + 11), nullptr, 16));
  // set() writes a 32-bit cardinal property on the root window and fails the test if xprop fails.
  auto set = [&](const char* name, const std::string& value) {
    ASSERT_EQ(x->run({"/usr/bin/xprop", "-root", "-f", name, "32c", "-set", name, value}).exit_code,
              0);
  };

  EXPECT_EQ(app->foreground_app->name(), "Unknown");  // no window manager, no active window
  set("_NET_ACTIVE_WINDOW", root_id);
  set("_NET_WM_PID", std::to_string(getpid()));
  EXPECT_EQ(app->foreground_app->name(),
            std::filesystem::read_symlink("/proc/self/exe").filename().string());
  set("_NET_WM_PID", "0");
  EXPECT_EQ(app->foreground_app->name(), "Unknown");
  set("_NET_ACTIVE_WINDOW", "12345678");  // a window that does not exist
  EXPECT_EQ(app->foreground_app->name(), "Unknown");
  // The properties are removed so that later tests on the shared suite server again start with no
  // active window, as the first check in this test assumes.
  x->run({"/usr/bin/xprop", "-root", "-remove", "_NET_ACTIVE_WINDOW"});
  x->run({"/usr/bin/xprop", "-root", "-remove", "_NET_WM_PID"});
}

TEST_F(X11Test, InjectedCtrlVReachesTheFocusedWindow) {
  auto injector = platform::open_system_key_injector();
  ASSERT_TRUE(injector.ok()) << injector.error();
  // xev reports the key events the root window gets while the pointer is over it.
  auto xev = x->start({"/bin/sh", "-c", "exec /usr/bin/xev -root -event keyboard 1>&2"});
  // A Shift press and release is sent repeatedly until xev reports Shift_L. This shows that
  // injection and xev's listening both work before the real Ctrl+V is sent.
  const platform::KeyEvent probe[] = {{platform::Key::Shift, true}, {platform::Key::Shift, false}};
  ASSERT_TRUE(wait_until([&] {
    (void)injector.value()->send(probe);
    return xev->wait_for_stderr("Shift_L", 200ms);
  }));
  ASSERT_TRUE(injector.value()->send(platform::ctrl_v_sequence()).ok());
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // v pressed and released, with Control held (state 0x4) and Control itself seen first.
  ASSERT_TRUE(wait_until([&] {
    // The marker is never printed, so this call only pauses about 20ms while more xev output
    // arrives.
    xev->wait_for_stderr("\x01never\x01", 20ms);
    // Press and release of v each report state 0x4 (Control held), and Control_L appears for its
    // own press and release, so each count needs at least 2.
    return count(xev->err(), "state 0x4, keycode") >= 2 &&
           count(xev->err(), "(keysym 0xffe3, Control_L)") >= 2;
  })) << xev->err();
  const std::string& out = xev->err();
  // The first Control_L must come before the first v, which means Control went down before v.
  EXPECT_LT(out.find("Control_L"), out.find("(keysym 0x76, v)"));
}

}  // namespace
}  // namespace nubo::testing

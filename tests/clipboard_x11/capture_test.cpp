// The monitor's stages and entry recording on the in-memory desktop.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "capture_fixture.h"
#include "clipboard/copy_back.h"
#include "clipboard/data_urls.h"
#include "clipboard/monitor.h"
#include "clipboard/record_entry.h"
#include "clipboard/text_fingerprint.h"
#include "common/base64.h"

namespace nubo::testing {
namespace {

using platform::fake::FakeClipboard;

// Wall clock in whole seconds since the epoch, the unit a test writes into self_write.time.
uint64_t now_seconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Reverses the monitor's picture storage: strip the PNG data URL prefix, base64-decode, decode the
// image. Each failed step is an expectation failure, and an empty image is returned so the test
// keeps going.
RgbaImage decode_data_url(const std::string& url) {
  EXPECT_TRUE(url.starts_with(kPngDataUrlPrefix)) << url.substr(0, 40);
  auto png = base64_decode(std::string_view(url).substr(kPngDataUrlPrefix.size()));
  EXPECT_TRUE(png.ok());
  auto img = decode_image(png.ok() ? png.value() : std::string());
  EXPECT_TRUE(img.ok());
  return img.ok() ? img.value() : RgbaImage{};
}

// Each test gets a fresh app on the fake desktop, with a monitor bound to the fake clipboard.
// Tests call take_baseline first so content already present is not counted as a copy.
class MonitorTest : public ::testing::Test, public FakeDesktopFixture {
 protected:
  ClipboardMonitor monitor{*app, *clipboard};

  // Copies as another program would and lets the monitor run one pass.
  void copy(FakeClipboard::Content content) {
    clipboard->set(std::move(content));
    // poll returns whether the pass found a change, so every copy made through this helper must be
    // detected.
    ASSERT_TRUE(monitor.poll());
  }
  void copy_text(const std::string& text) {
    FakeClipboard::Content c;
    c.text = text;
    copy(std::move(c));
  }
  void copy_files(std::vector<std::string> paths) {
    FakeClipboard::Content c;
    c.files = std::move(paths);
    copy(std::move(c));
  }
  // Runs a pass and returns what it printed.
  std::string poll_output() {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(monitor.poll());
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(MonitorTest, ContentPresentAtStartIsNeverRecorded) {
  clipboard->set_text("there before");
  clipboard->set_image(test_image());
  monitor.take_baseline();
  // The baseline was taken after both writes, so the first pass finds no change and records
  // nothing.
  EXPECT_FALSE(monitor.poll());
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(events.all().empty());
}

TEST_F(MonitorTest, CopiedTextBecomesAnEntryWithSourceAndPreview) {
  monitor.take_baseline();
  foreground->set_name("gedit");
  copy_text("hello world");
  ASSERT_EQ(rows().size(), 1u);
  const ClipboardEntry e = rows()[0];
  EXPECT_EQ(e.content_type, "text");
  EXPECT_EQ(e.content, "hello world");
  EXPECT_EQ(e.source_app, "gedit");
  EXPECT_EQ(e.preview, "hello world");
  const auto updated = events.payloads("clipboard-updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0], to_json(e));
  EXPECT_FALSE(monitor.poll());  // nothing new
}

TEST_F(MonitorTest, TheSameTextCopiedAgainIsRecordedAgain) {
  monitor.take_baseline();
  // With deduplication off, the identical second copy adds a row instead of replacing the first.
  app->settings.deduplicate = false;
  copy_text("again");
  copy_text("again");
  EXPECT_EQ(row_contents(), (std::vector<std::string>{"again", "again"}));
}

TEST_F(MonitorTest, OwnTextWriteIsAnEchoWithinFourSeconds) {
  // Surrounding white space and CR LF line ends do not make it a different write.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"two\nlines", "two\nlines"},
      {"two\nlines", "  two\r\nlines\n"},
      {"  padded  ", "padded"},
  };
  monitor.take_baseline();
  // Each case writes through copy-back, then puts text that differs only in white space or line
  // ends on the fake clipboard. For example, "two\nlines" written matches "  two\r\nlines\n" once
  // it is trimmed and CR LF becomes LF.
  for (const auto& [written, seen] : cases) {
    SCOPED_TRACE(written);
    ASSERT_TRUE(copy_to_clipboard(*app, written, "text", false, 0, false).ok());
    clipboard->set_text(seen);  // what the next pass finds
    EXPECT_NE(poll_output().find(
                  "Fingerprint Match (Text): Ignoring self-initiated clipboard change\n"),
              std::string::npos);
    // A matched echo uses up the fingerprint by zeroing it, so the next case starts without one.
    EXPECT_EQ(app->self_write.fingerprint.load(), 0u);
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(events.payloads("clipboard-updated").empty());
}

TEST_F(MonitorTest, LateNotificationOfACopyAlreadyReadRecordsNothing) {
  monitor.take_baseline();
  app->settings.deduplicate = false;
  copy_text("next");
  // The pass for the change before "next" read "next"; its own notification comes after.
  clipboard->announce_again();
  EXPECT_FALSE(monitor.poll());
  EXPECT_EQ(row_contents(), std::vector<std::string>{"next"});
  // A fresh set of the same text is a real change, so it is recorded even though the content
  // matches.
  copy_text("next");  // a real copy of the same text again is a new copy
  EXPECT_EQ(row_contents(), (std::vector<std::string>{"next", "next"}));
}

TEST_F(MonitorTest, CaptureProcessedLateDoesNotUseUpALaterSelfWrite) {
  // The user's copy is read; copy-back then writes; the user's copy is processed only now,
  // as it would be behind a large picture.
  monitor.take_baseline();
  clipboard->set_text("the user's");
  // read_change and process split one pass in two. Reading both changes before processing either
  // reproduces a user's copy that is processed only after copy-back has written.
  auto users = monitor.read_change();
  ASSERT_TRUE(users);
  ASSERT_TRUE(copy_to_clipboard(*app, "written back", "text", false, 0, false).ok());
  auto ours = monitor.read_change();
  ASSERT_TRUE(ours);
  monitor.process(std::move(*users));
  // The user's copy does not match the self-write fingerprint, so processing it must leave the
  // fingerprint for the later echo.
  EXPECT_NE(app->self_write.fingerprint.load(), 0u);
  ::testing::internal::CaptureStdout();
  monitor.process(std::move(*ours));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "Fingerprint Match (Text): Ignoring self-initiated clipboard change"),
            std::string::npos);
  EXPECT_EQ(row_contents(), std::vector<std::string>{"the user's"});
  // Only the user's text is stored, and the echo used up the fingerprint.
  EXPECT_EQ(app->self_write.fingerprint.load(), 0u);
}

TEST_F(MonitorTest, OwnWriteSeenTooLateOrDifferentIsRecordedAndUsesUpTheFingerprint) {
  monitor.take_baseline();
  ASSERT_TRUE(copy_to_clipboard(*app, "late", "text", false, 0, false).ok());
  // Backdating the write by five seconds puts it outside the four-second echo window, so the pass
  // records it as an ordinary copy.
  app->self_write.time = now_seconds() - 5;
  EXPECT_EQ(poll_output().find("Fingerprint Match"), std::string::npos);
  EXPECT_EQ(row_contents(), std::vector<std::string>{"late"});

  ASSERT_TRUE(copy_to_clipboard(*app, "mine", "text", false, 0, false).ok());
  copy_text("the user's");  // replaced before the monitor looked
  // Finding other content than the self-write clears the fingerprint, so the later real copy of
  // "mine" is recorded.
  EXPECT_EQ(app->self_write.fingerprint.load(), 0u);
  copy_text("mine");  // the fingerprint is gone now
  EXPECT_EQ(row_contents(), (std::vector<std::string>{"late", "the user's", "mine"}));
}

TEST_F(MonitorTest, FileListsAndSingleMediaFiles) {
  monitor.take_baseline();
  const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string();
  copy_files({a, b});
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].content_type, "file");
  EXPECT_EQ(rows()[0].content, a + "\n" + b);

  // The very list seen last adds nothing while its entry exists...
  copy_files({a, b});
  // Copying the identical list while its entry is stored adds no row.
  EXPECT_EQ(rows().size(), 1u);
  // ...and counts again once the entry is gone.
  const int64_t first_id = rows()[0].id;
  ASSERT_TRUE(app->db.lock()->delete_entry(first_id).ok());
  copy_files({a, b});
  // Once the entry is deleted, the same list is recorded again, leaving one row.
  EXPECT_EQ(rows().size(), 1u);

  // With file capture off, lists are skipped but a single video is still recorded.
  app->settings.capture_files = false;
  // capture_files is off, so this two-path list is skipped.
  copy_files({a, (dir / "c.txt").string()});
  // A single path with a video extension, upper case here, is still recorded, as content type
  // "video".
  copy_files({"/videos/Clip.MP4"});
  const auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].content_type, "video");
  EXPECT_EQ(all[1].content, "/videos/Clip.MP4");
}

TEST_F(MonitorTest, ImageFileCopiedAsFileOrAsText) {
  monitor.take_baseline();
  const RgbaImage img = test_image(4, 3);
  const auto upper = dir / "Shot.PNG";
  write_file(upper, encode_png(img).value());

  // As a file: the extension is compared in lower case.
  copy_files({upper.string()});
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].content_type, "image");
  // The stored data URL decodes to the same pixels that were written into the file.
  EXPECT_EQ(decode_data_url(rows()[0].content).rgba, img.rgba);

  // As text: compared as written, so ".PNG" stays a path (an existing file).
  copy_text(upper.string());
  EXPECT_EQ(rows().back().content_type, "file");

  const auto lower = dir / "shot.png";
  write_file(lower, encode_png(img).value());
  copy_text(lower.string());
  // The lower-case ".png" text path names a real picture, so the entry is an image.
  EXPECT_EQ(rows().back().content_type, "image");

  // A ".png" that is no picture records nothing at all.
  const auto fake_png = dir / "notes.png";
  write_file(fake_png, "not a picture");
  const size_t before = rows().size();
  copy_text(fake_png.string());
  // The file fails to decode as a picture, and the copy is dropped instead of falling back to a
  // path entry.
  EXPECT_EQ(rows().size(), before);
}

TEST_F(MonitorTest, BitmapsAreRecordedOnceAsPngDataUrls) {
  monitor.take_baseline();
  const RgbaImage img = test_image(5, 4, 9);
  clipboard->set_image(img);
  ASSERT_TRUE(monitor.poll());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].content_type, "image");
  EXPECT_EQ(rows()[0].preview, "[Image Content]");
  const RgbaImage back = decode_data_url(rows()[0].content);
  EXPECT_EQ(back.width, 5u);
  EXPECT_EQ(back.height, 4u);
  EXPECT_EQ(back.rgba, img.rgba);

  clipboard->set_image(img);  // the same bitmap again
  ASSERT_TRUE(monitor.poll());
  // The repeated bitmap adds no row.
  EXPECT_EQ(rows().size(), 1u);

  // Another screenshot of the same screen: same size, same first, middle and last byte.
  RgbaImage second = img;
  // Flipping byte 5 changes the picture but not its image_fingerprint, so the second row shows
  // that repeats are judged on more than that fingerprint.
  second.rgba[5] ^= 0xFF;
  ASSERT_EQ(image_fingerprint(second.rgba), image_fingerprint(img.rgba));
  clipboard->set_image(second);
  ASSERT_TRUE(monitor.poll());
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(decode_data_url(rows()[1].content).rgba, second.rgba);
}

// A PNG chunk with its length and checksum.
std::string png_chunk(std::string_view type, std::string_view data) {
  // Writes v as four big-endian bytes; for example, 13 becomes 00 00 00 0D.
  auto be32 = [](uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (24 - 8 * i));
    return out;
  };
  const std::string body = std::string(type) + std::string(data);
  // CRC-32 with the reflected polynomial 0xEDB88320, started and finished with an all-ones xor,
  // over the chunk type and data, as PNG defines it; the length field is not covered. The mask 0u
  // - (crc & 1) is all ones when the low bit is set and zero otherwise.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : body) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // Chunk layout: length of the data alone, then type and data, then the checksum.
  return be32(static_cast<uint32_t>(data.size())) + body + be32(crc ^ 0xFFFFFFFFu);
}

TEST_F(MonitorTest, OwnersSoundPngIsKeptAsItIsOtherwiseEncodedAfresh) {
  monitor.take_baseline();
  // The owner's file differs from what this program would write: it carries a text chunk
  // (after the 8-byte signature and the 25-byte header chunk).
  constexpr size_t kTextAt = 8 + 25;
  // The explicit length of 24 keeps the NUL between keyword and text; without it the string would
  // end at "Software".
  const std::string text_chunk = png_chunk("tEXt", std::string("Software\0screenshot tool", 24));
  auto owners_png = [&](const RgbaImage& pixels) {
    std::string png = encode_png(pixels).value();
    return png.insert(kTextAt, text_chunk);
  };
  struct Case {
    const char* what;
    const char* mime;
    std::function<std::string(std::string)> damage;
    bool kept;
  };
  // Only the sound PNG offered as image/png is expected back byte for byte. Each of the others
  // must be re-encoded from its decoded pixels.
  const Case cases[] = {
      {"sound PNG", "image/png", [](std::string b) { return b; }, true},
      {"checksum off",
       "image/png",
       [&](std::string b) {
         // Flips the low bit of the last checksum byte of the inserted tEXt chunk, so the file's
         // checksum is wrong in that chunk.
         b[kTextAt + text_chunk.size() - 1] ^= 0x01;
         return b;
       },
       false},
      {"bytes after the end chunk", "image/png", [](std::string b) { return b + "trailing"; },
       false},
      {"PNG offered under another type", "image/bmp", [](std::string b) { return b; }, false},
  };
  RgbaImage img = test_image(6, 5, 21);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // A different first byte in each case makes a new picture, so no case is dropped as a repeat
    // of the one before.
    img.rgba[0] = static_cast<uint8_t>(100 + i);  // a new picture each time
    const std::string offered = cases[i].damage(owners_png(img));
    FakeClipboard::Content c;
    c.encoded_image = platform::EncodedImage{cases[i].mime, offered};
    copy(std::move(c));
    const auto all = rows();
    ASSERT_EQ(all.size(), i + 1);
    const std::string& url = all.back().content;
    ASSERT_TRUE(url.starts_with(kPngDataUrlPrefix));
    const auto stored = base64_decode(std::string_view(url).substr(kPngDataUrlPrefix.size()));
    ASSERT_TRUE(stored.ok());
    // kept decides whether the stored bytes equal the offered file; the pixels must match in every
    // case.
    EXPECT_EQ(stored.value() == offered, cases[i].kept);
    EXPECT_EQ(decode_data_url(url).rgba, img.rgba);
  }
}

TEST_F(MonitorTest, PictureWithTextGivesTwoEntriesExceptFromASpreadsheet) {
  monitor.take_baseline();
  FakeClipboard::Content both;
  both.image = test_image(2, 2, 3);
  both.text = "cells";
  // From a program named EXCEL.EXE, a picture with text yields the text entry only.
  foreground->set_name("EXCEL.EXE");
  copy(both);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].content, "cells");

  both.image = test_image(2, 2, 4);
  // From soffice.bin both are recorded, the image first and then the text.
  foreground->set_name("soffice.bin");
  copy(both);
  const auto all = rows();
  ASSERT_EQ(all.size(), 2u);  // "cells" was replaced by its duplicate
  EXPECT_EQ(all[0].content_type, "image");
  EXPECT_EQ(all[1].content, "cells");
}

TEST_F(MonitorTest, FileListThatAlsoCarriesItsTextIsOneEntry) {
  monitor.take_baseline();
  FakeClipboard::Content c;
  c.files = std::vector<std::string>{"/x/one", "/x/two"};
  c.text = "/x/one\n/x/two";
  // The text is just the paths joined by a newline, so it adds no second entry.
  copy(c);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].content_type, "file");
}

TEST_F(MonitorTest, OwnImageAndFileWritesAreEchoes) {
  monitor.take_baseline();
  const RgbaImage img = test_image(6, 2);
  const std::string url = pixels_to_data_url(img).value();
  // Writes the picture's data URL back through copy-back; the next pass must match it as an image
  // echo.
  ASSERT_TRUE(copy_to_clipboard(*app, url, "image", false, 0, false).ok());
  EXPECT_NE(poll_output().find("Fingerprint Match (Image): Ignoring self-initiated clipboard change"),
            std::string::npos);

  ASSERT_TRUE(copy_to_clipboard(*app, "/a/one\n/a/two", "file", false, 0, false).ok());
  EXPECT_NE(poll_output().find("Fingerprint Match (File): Ignoring self-initiated clipboard change"),
            std::string::npos);
  EXPECT_TRUE(rows().empty());
}

TEST_F(MonitorTest, ConcealedContentIsNotRecorded) {
  monitor.take_baseline();
  FakeClipboard::Content secret;
  secret.text = "hunter2-very-secret";
  // Content marked concealed is skipped: no row and no event.
  secret.concealed = true;
  copy(secret);
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(events.all().empty());
}

// Recording rules, straight through record_entry.
class RecordTest : public ::testing::Test, public FakeDesktopFixture {};

TEST_F(RecordTest, DuplicatesAreRemovedBeforeTheNewEntryIsAnnounced) {
  struct Case {
    const char* stored;
    const char* copied;
    bool dedup;
    bool removed;
  };
  // Trimming applies to the new content only. " abc " copied matches a stored "abc", but "abc"
  // copied does not match a stored " abc ".
  const Case cases[] = {
      {"abc", "abc", true, true},
      {"abc", " abc ", true, true},   // trimmed match
      {" abc ", "abc", true, false},  // only the new content is trimmed
      {"abc", "abc", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + "|" + c.copied);
    FakeDesktopFixture f;
    f.app->settings.deduplicate = c.dedup;
    // The stored row is pinned and tagged, so the test can check that a replacement inherits both.
    const int64_t old_id = f.add_row(c.stored, 1000, /*pinned=*/true, {"work"});
    record_entry(*f.app, "text", c.copied);
    const auto names = f.events.names();
    if (c.removed) {
      ASSERT_EQ(names, (std::vector<std::string>{"clipboard-removed", "clipboard-updated"}));
      // The removed event's payload is the id of the row that was replaced.
      EXPECT_EQ(f.events.payloads("clipboard-removed")[0], old_id);
      ASSERT_EQ(f.rows().size(), 1u);
      // The replacement keeps the pin and the tags of what it replaced.
      EXPECT_TRUE(f.rows()[0].is_pinned);
      EXPECT_EQ(f.rows()[0].tags, std::vector<std::string>{"work"});
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"clipboard-updated"});
      EXPECT_EQ(f.rows().size(), 2u);
    }
  }
}

TEST_F(RecordTest, EntryFieldsAndSensitiveTag) {
  record_entry(*app, "text", "mail me at someone@example.com");
  record_entry(*app, "text", "const x = 1;");
  // 4981 x's, a space and the 19-character address make 5001 characters, longer than the sensitive
  // check looks at.
  record_entry(*app, "text", std::string(5001 - 20, 'x') + " someone@example.com");
  const auto all = rows();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].tags, std::vector<std::string>{"sensitive"});
  EXPECT_EQ(all[1].content_type, "code");
  EXPECT_TRUE(all[1].tags.empty());
  EXPECT_EQ(all[2].content.size(), 5001u);
  EXPECT_TRUE(all[2].tags.empty());  // too long to be tested
  EXPECT_EQ(all[0].source_app, "editor");
  // Timestamps are milliseconds since the epoch, so they exceed 1.6e12.
  EXPECT_GT(all[0].timestamp, 1'600'000'000'000);
}

TEST_F(RecordTest, SessionModeKeepsTheNewestHundredInMemory) {
  // With persistent off, entries go to the in-memory session history instead of the database.
  app->settings.persistent = false;
  add_session("dup", 5);
  record_entry(*app, "text", "dup");
  ASSERT_EQ(events.names(), (std::vector<std::string>{"clipboard-removed", "clipboard-updated"}));
  // -5 is the id of the session entry added above, removed as a duplicate of "dup".
  EXPECT_EQ(events.payloads("clipboard-removed")[0], -5);
  {
    auto session = app->session_history.lock();
    ASSERT_EQ(session->size(), 1u);
    const ClipboardEntry& e = session->front();
    EXPECT_LT(e.id, 0);
    // A session id is the negated millisecond timestamp, so -id and timestamp agree within a
    // second.
    EXPECT_LE(std::llabs(-e.id - e.timestamp), 1000);
    EXPECT_EQ(events.payloads("clipboard-updated")[0], to_json(e));
  }
  EXPECT_TRUE(rows().empty());

  events.clear();
  app->settings.deduplicate = false;
  // Recording as many items as the cap pushes out the single older entry.
  for (int i = 0; i < static_cast<int>(kSessionHistoryCap); ++i) {
    record_entry(*app, "text", "item " + std::to_string(i));
  }
  auto session = app->session_history.lock();
  ASSERT_EQ(session->size(), kSessionHistoryCap);
  EXPECT_EQ(session->front().content, "item 0");  // "dup" was evicted
  EXPECT_EQ(session->back().content, "item 99");
  EXPECT_TRUE(events.payloads("clipboard-removed").empty());  // eviction is silent
  // Copies made in the same millisecond still get ids of their own.
  std::set<int64_t> ids;
  for (const auto& e : *session) ids.insert(e.id);
  // Every id is distinct even when entries share a millisecond.
  EXPECT_EQ(ids.size(), session->size());
}

TEST(SessionIds, NegatedTimeUnlessTaken) {
  auto entry = [](int64_t id) {
    ClipboardEntry e;
    e.id = id;
    return e;
  };
  // The id is minus the time unless taken; each taken value steps one lower. With -1000 and -1001
  // taken, the result is -1002.
  EXPECT_EQ(unique_session_id({}, 1000), -1000);
  EXPECT_EQ(unique_session_id({entry(-999)}, 1000), -1000);
  EXPECT_EQ(unique_session_id({entry(-1000)}, 1000), -1001);
  EXPECT_EQ(unique_session_id({entry(-1001), entry(-1000)}, 1000), -1002);
}

TEST_F(RecordTest, RowThatCouldNotBeDeletedIsNotAnnouncedAsRemoved) {
  add_row("abc", 1000);
  // Query-only mode makes every write fail, so the duplicate cannot be deleted and the new row is
  // not inserted.
  ASSERT_TRUE(app->db.lock()->exec("PRAGMA query_only = 1").ok());
  record_entry(*app, "text", "abc");
  EXPECT_TRUE(events.payloads("clipboard-removed").empty());
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(RecordTest, SequentialPasteEchoIsStoredButNotAnnounced) {
  // In sequential mode, each recorded entry is also queued for pasting.
  app->settings.sequential_mode = true;
  app->settings.deduplicate = false;
  record_entry(*app, "text", "first");
  ASSERT_EQ(app->paste_queue.size(), 1u);
  ASSERT_TRUE(app->paste_queue.take_next().has_value());
  // Marking "first" as pasted makes the next copy of that text an echo of the paste.
  app->paste_queue.mark_pasted("first");
  events.clear();

  ::testing::internal::CaptureStdout();
  record_entry(*app, "text", "first");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Ignoring echo paste from queue\n");
  // In persistent mode, the echo is stored as a second row but emits no event.
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_TRUE(events.all().empty());

  // In session mode, the echo is neither stored nor announced, and the earlier "first" went to the
  // database, so the session stays empty.
  app->settings.persistent = false;
  ::testing::internal::CaptureStdout();
  record_entry(*app, "text", "first");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Ignoring echo paste from queue (session)\n");
  EXPECT_TRUE(app->session_history.lock()->empty());
}

}  // namespace
}  // namespace nubo::testing

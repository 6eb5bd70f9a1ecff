// What a device sends to "/upload" and "/upload_chunk": the multipart Content-Type and body,
// the chunk metadata and the file names. Streaming the body in any pieces gives the parts the
// whole-body parser gives and refuses what it refuses; accepted names are one safe file-name
// component.
//
// Input: the first byte picks the piece sizes, then the Content-Type up to the first "\n",
// then the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "fuzz_check.h"
#include "transfer/multipart.h"
#include "transfer/receive_routes.h"
#include "transfer/transfer_folder.h"

namespace transfer = nubo::transfer;

namespace {

void check_file_name(std::string_view from_device) {
  const std::string name = transfer::safe_file_name(from_device);
  FUZZ_CHECK(!name.empty() && name.size() <= 200);
  FUZZ_CHECK(name != "." && name != "..");
  FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos);
  FUZZ_CHECK(nubo::is_valid_utf8(name));
  for (unsigned char c : name) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
  // Safe names stay as they are.
  FUZZ_CHECK(transfer::safe_file_name(name) == name);
}

struct StreamedPart {
  transfer::PartHead head;
  std::string data;
  bool ended = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned piece_seed = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t eol = rest.find('\n');
  const std::string_view content_type = rest.substr(0, eol);
  const std::string_view body = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);

  const auto boundary = transfer::multipart_boundary(content_type);
  if (boundary) FUZZ_CHECK(!boundary->empty() && boundary->size() <= 70);
  const std::string used = boundary.value_or("XyZ");

  const auto whole = transfer::parse_multipart(body, used);
  if (whole) {
    for (const auto& part : *whole) {
      FUZZ_CHECK(part.data.data() >= body.data() &&
                 part.data.data() + part.data.size() <= body.data() + body.size());
      FUZZ_CHECK(part.data.find("\r\n--" + used) == std::string_view::npos);
      if (part.head.filename) check_file_name(*part.head.filename);
      if (part.head.name == "metadata") {
        if (auto meta = transfer::parse_chunk_metadata(part.data)) check_file_name(meta->file_name);
      }
    }
  }

  // The same body in pieces of 1..32 bytes, as the network may hand it over.
  std::vector<StreamedPart> streamed;
  transfer::MultipartStream stream(
      used, {[&](const transfer::PartHead& h) {
               FUZZ_CHECK(streamed.empty() || streamed.back().ended);
               streamed.push_back({h, {}, false});
               return true;
             },
             [&](std::string_view d) {
               FUZZ_CHECK(!streamed.empty() && !streamed.back().ended);
               streamed.back().data.append(d);
               return true;
             },
             [&] {
               FUZZ_CHECK(!streamed.empty() && !streamed.back().ended);
               streamed.back().ended = true;
               return true;
             }});
  bool ok = true;
  unsigned seed = piece_seed;
  for (size_t at = 0; at < body.size() && ok;) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(1 + (seed >> 16) % 32, body.size() - at);
    ok = stream.feed(body.substr(at, n));
    at += n;
  }
  // One rule for both: the stream ends a body exactly when the whole-body parser accepts it.
  FUZZ_CHECK((ok && stream.complete()) == whole.has_value());
  if (whole) {
    FUZZ_CHECK(streamed.size() == whole->size());
    for (size_t i = 0; i < streamed.size(); ++i) {
      const auto& a = streamed[i];
      const auto& b = (*whole)[i];
      FUZZ_CHECK(a.ended);
      FUZZ_CHECK(a.head.name == b.head.name && a.head.filename == b.head.filename &&
                 a.head.content_type == b.head.content_type);
      FUZZ_CHECK(a.data == b.data);
    }
  }

  // The metadata field on its own, as the page sends it.
  if (auto meta = transfer::parse_chunk_metadata(rest)) check_file_name(meta->file_name);
  return 0;
}

// What a device sends to the transfer server's downloads and queries: the Range header and the
// request target's query, and the header values made from file names. Ranges stay inside the
// file and read back from their Content-Range form; a query value reads back from its link;
// a Content-Disposition never carries a byte that could end or split the header.
//
// Input: 6 bytes give the file size (shifted by the 7th), the rest is the text under test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/http_message.h"
#include "transfer/download_links.h"

namespace transfer = nubo::transfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  uint64_t file_size = 0;
  for (int i = 0; i < 6; ++i) file_size = file_size << 8 | data[i];
  file_size >>= (data[6] & 63);
  const std::string_view text(reinterpret_cast<const char*>(data + 7), size - 7);

  const transfer::ByteSpan span = transfer::requested_range(text, file_size);
  if (span.partial) {
    FUZZ_CHECK(span.start <= span.end && span.end < file_size);
    const std::string again =
        "bytes=" + std::to_string(span.start) + "-" + std::to_string(span.end);
    const transfer::ByteSpan back = transfer::requested_range(again, file_size);
    FUZZ_CHECK(back.partial && back.start == span.start && back.end == span.end);
  } else {
    FUZZ_CHECK(span.start == 0 && span.end == 0);
  }

  nubo::net::Request request;
  request.target = std::string(text);
  const std::string_view path = request.path();
  FUZZ_CHECK(path.find('?') == std::string_view::npos && path.size() <= text.size());
  if (auto name = request.query("name")) FUZZ_CHECK(name->find('\0') == std::string::npos);
  (void)request.query("last_id");

  // A download link for the text as a file path: its name reads back from the query.
  const std::string last = transfer::last_component(text);
  FUZZ_CHECK(last.find_first_of("/\\") == std::string::npos);
  request.target = transfer::download_link("t0k3n", text);
  FUZZ_CHECK(request.path() == "/download/t0k3n");
  auto name = request.query("name");
  FUZZ_CHECK(name.has_value() == (last.find('\0') == std::string::npos));
  if (name) FUZZ_CHECK(*name == last);

  for (std::string_view media : {"image/png", "application/octet-stream"}) {
    const std::string disposition = transfer::content_disposition(text, media);
    for (unsigned char c : disposition) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    // Quotes only delimit the plain name.
    const size_t open = disposition.find('"');
    const size_t close = disposition.find('"', open + 1);
    FUZZ_CHECK(open != std::string::npos && close != std::string::npos);
    FUZZ_CHECK(disposition.find('"', close + 1) == std::string::npos);
  }
  return 0;
}

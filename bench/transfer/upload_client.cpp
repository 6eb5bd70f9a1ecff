// Uploads a file through /upload_chunk in 2 MiB chunks over one keep-alive connection, as the
// phone page does, and prints the seconds it took. libcurl with the body handed over from one
// reused buffer, so that the figure is the server's and not the client's.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// 2u << 20 is 2,097,152 bytes, which is both the chunk size and the size of the one reused read
// buffer.
constexpr size_t kChunk = 2u << 20;

// This is the libcurl write callback, which collects the response body into the std::string given
// as WRITEDATA. Returning size * n tells libcurl that every byte was taken.
size_t keep_answer(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Builds a JSON string literal by escaping only quotes and backslashes, so a"b becomes "a\"b".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HOST PORT KEY FILE\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1], port = argv[2], key = argv[3];
  const std::filesystem::path path = argv[4];
  const uint64_t size = std::filesystem::file_size(path);
  // This is ceiling division, so a 5 MiB file gives (5 + 2 - 1) / 2 = 3 chunks. An empty file
  // still sends one chunk of zero bytes.
  const uint64_t count = size == 0 ? 1 : (size + kChunk - 1) / kChunk;
  const std::string name = path.filename().string();
  // Epoch milliseconds keep the ids of separate runs apart unless two runs start in the same
  // millisecond.
  const std::string upload_id =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count()) +
      "_bench0001";
  const std::string url = "http://" + host + ":" + port + "/upload_chunk?key=" + key;

  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(kChunk);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  std::string answer;
  // Browsers send neither "Expect: 100-continue" nor wait for it.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Ignoring any proxy and turning off Nagle's delay keep the measured time that of the direct
  // connection. The timeout applies to each chunk's request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_answer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);

  int status = 0;
  // The clock starts after setup, so only the chunk requests are timed.
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < count; ++i) {
    in.read(buffer.data(), static_cast<std::streamsize>(kChunk));
    // gcount gives the bytes actually read, which is less than kChunk only for the last chunk.
    const size_t got = static_cast<size_t>(in.gcount());
    const std::string meta = "{\"upload_id\":" + quoted(upload_id) +
                             ",\"chunk_index\":" + std::to_string(i) +
                             ",\"total_chunks\":" + std::to_string(count) +
                             ",\"file_name\":" + quoted(name) +
                             ",\"total_size\":" + std::to_string(size) +
                             ",\"sender_id\":\"bench\",\"sender_name\":\"bench\","
                             "\"content_type\":\"application/octet-stream\"}";
    // A fresh form is built for each chunk, with the metadata part first and the data part second.
    curl_mime* mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "metadata");
    curl_mime_type(part, "application/json");
    curl_mime_data(part, meta.data(), meta.size());
    part = curl_mime_addpart(mime);
    curl_mime_name(part, "data");
    curl_mime_filename(part, "chunk.bin");
    curl_mime_type(part, "application/octet-stream");
    curl_mime_data(part, buffer.data(), got);
    // Reusing the same easy handle lets libcurl keep the one connection alive across chunks.
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    // The answer is cleared so that an error message shows only this chunk's reply.
    answer.clear();
    const CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_mime_free(mime);
    // The first failed chunk stops the loop, and status 1 suppresses the timing line.
    if (rc != CURLE_OK || code != 200) {
      std::fprintf(stderr, "chunk %llu: %s %ld %s\n", static_cast<unsigned long long>(i),
                   curl_easy_strerror(rc), code, answer.c_str());
      status = 1;
      break;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  // The time is printed with three decimals, for example 1.234.
  if (status == 0) std::printf("%.3f\n", seconds);
  return status;
}

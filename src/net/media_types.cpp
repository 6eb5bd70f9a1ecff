/*
 * Maps a file name to a media type by its extension: the text after the last dot is lowercased and
 * looked up in a fixed table, and anything without a dot or with an unknown extension gets
 * "application/octet-stream".
 */
#include "net/media_types.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace nubo::net {

std::string_view media_type_for(std::string_view file_name) {
  // Built once, on the first call. Keys must stay lowercase, because the lookup lowercases the
  // extension first and an uppercase key could never match.
  static const std::map<std::string, std::string_view, std::less<>> kTypes = {
      {"7z", "application/x-7z-compressed"}, {"aac", "audio/aac"},
      {"apk", "application/vnd.android.package-archive"}, {"apng", "image/apng"},
      {"avi", "video/x-msvideo"}, {"avif", "image/avif"}, {"bmp", "image/bmp"},
      {"css", "text/css"}, {"csv", "text/csv"}, {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"epub", "application/epub+zip"}, {"flac", "audio/flac"}, {"flv", "video/x-flv"},
      {"gif", "image/gif"}, {"gz", "application/gzip"}, {"heic", "image/heic"},
      {"heif", "image/heif"}, {"htm", "text/html"}, {"html", "text/html"},
      {"ico", "image/x-icon"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"},
      {"js", "text/javascript"}, {"json", "application/json"}, {"m4a", "audio/mp4"},
      {"m4v", "video/mp4"}, {"md", "text/markdown"}, {"mkv", "video/x-matroska"},
      {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"},
      {"mpeg", "video/mpeg"}, {"mpg", "video/mpeg"}, {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"}, {"ogv", "video/ogg"}, {"opus", "audio/ogg"},
      {"pdf", "application/pdf"}, {"png", "image/png"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rar", "application/vnd.rar"}, {"svg", "image/svg+xml"}, {"tar", "application/x-tar"},
      {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"ts", "video/mp2t"},
      {"txt", "text/plain"}, {"wav", "audio/wav"}, {"weba", "audio/webm"},
      {"webm", "video/webm"}, {"webp", "image/webp"}, {"wmv", "video/x-ms-wmv"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xml", "application/xml"}, {"zip", "application/zip"},
  };
  // The last dot wins, so "backup.tar.gz" yields "gz" and thus "application/gzip". A name ending
  // in a dot yields an empty extension, which matches no key.
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  // Each char goes through unsigned char before tolower, which keeps bytes above 127 in tolower's
  // allowed range; "PHOTO.JPG" becomes "jpg" and maps to "image/jpeg".
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = kTypes.find(ext);
  // Every value returned views a string literal, so it stays valid after the call returns.
  return it == kTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

}  // namespace nubo::net

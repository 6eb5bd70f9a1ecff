#pragma once
#include <string>
#include <string_view>
#include <vector>

// Byte formats of file lists on the X11 clipboard. Pure code, tested on every machine.
namespace nubo::platform::x11 {

// text/uri-list (RFC 2483): one URI per line, CR LF or LF, "#" lines are comments. Returns the
// local paths of the file: URIs in order, percent-decoded; other URIs, remote hosts and paths
// that are not valid UTF-8 once decoded are left out.
std::vector<std::string> parse_uri_list(std::string_view data);

// x-special/gnome-copied-files: a first line "copy" or "cut", then one file URI per line.
std::vector<std::string> parse_gnome_copied_files(std::string_view data);

// "file://" + the absolute path with everything outside the unreserved set and "/" escaped.
std::string file_uri(std::string_view path);

// The two forms written for a file list.
std::string make_uri_list(const std::vector<std::string>& paths);
std::string make_gnome_copied_files(const std::vector<std::string>& paths);

}  // namespace nubo::platform::x11

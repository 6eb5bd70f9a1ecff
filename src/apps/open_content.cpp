#include "apps/open_content.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "apps/edit_watcher.h"
#include "apps/temp_copy.h"
#include "common/base64.h"
#include "common/image_codec.h"
#include "common/text.h"
#include "core/app_state.h"
#include "core/data_dir.h"
#include "platform/apps.h"
#include "platform/open.h"

namespace nubo {
namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The small commands take paths only: text that looks like a link is a (missing) file here.
std::string absolute_path_text(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path_from_utf8(path), ec);
  return path_to_utf8(ec ? path_from_utf8(path) : absolute);
}

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The application the user chose for a content type: "app.<type>", for code "app.text" when
// its own is unset. Empty when none.
Result<std::string> chosen_app(AppState& app, const std::string& content_type) {
  auto db = app.db.lock();
  auto own = db->get_setting("app." + content_type);
  if (!own) return Error{own.error()};
  std::string chosen = trim(own.value().value_or(""));
  if (chosen.empty() && content_type == "code") {
    auto text = db->get_setting("app.text");
    if (!text) return Error{text.error()};
    chosen = trim(text.value().value_or(""));
  }
  return chosen;
}

// A chosen application that is a file is a program the user picked; anything else is the id of
// an installed application.
bool is_program_file(const std::string& chosen) {
  const fs::path p = path_from_utf8(chosen);
  std::error_code ec;
  return p.is_absolute() && fs::is_regular_file(p, ec);
}

// A web address typed without its scheme ("www.example.com") is a link all the same.
std::string as_link(const std::string& content) {
  std::string url = trim(content);
  if (url.size() >= 4 && lower_ascii(url.substr(0, 4)) == "www.") url.insert(0, "http://");
  return url;
}

Status open_url(const std::string& chosen, const std::string& content) {
  const std::string url = as_link(content);
  if (chosen.empty()) {
    if (Status s = platform::open_with_default_handler(url); !s) {
      return Error{"启动默认浏览器失败: " + s.error()};
    }
    return {};
  }
  if (is_program_file(chosen)) {
    if (Status s = platform::launch_program(path_from_utf8(chosen), url); !s) {
      return Error{"启动程序失败: " + s.error()};
    }
    return {};
  }
  print_line("Attempting to launch URL handler: " + chosen);
  if (Status s = platform::launch_app(chosen, url); !s) return Error{"启动程序失败(UWP): " + s.error()};
  return {};
}

// Opens a file: in the chosen application, else selected in its folder (`show_selected`), else
// with the system's program for it.
Status open_path(const std::string& chosen, const fs::path& path, bool show_selected) {
  const std::string path_text = path_to_utf8(path);
  if (!chosen.empty()) {
    if (is_program_file(chosen)) {
      if (Status s = platform::launch_program(path_from_utf8(chosen), path_text); !s) {
        return Error{"启动程序失败: " + s.error()};
      }
      return {};
    }
    print_line("Attempting to launch UWP app: " + chosen + " for file: " + path_text);
    std::error_code ec;
    if (!fs::exists(path, ec)) return Error{"File does not exist: " + path_text};
    if (Status s = platform::launch_app(chosen, path_text); !s) {
      return Error{"启动程序失败(UWP): " + s.error()};
    }
    return {};
  }
  if (show_selected) {
    if (Status s = platform::show_in_folder(path); !s) {
      return Error{"Failed to open file location: " + s.error()};
    }
    return {};
  }
  if (Status s = platform::open_with_default_handler(path_text); !s) {
    return Error{"Failed to open file: " + s.error()};
  }
  return {};
}

// The path a file entry names: its first line, trimmed; none when nothing exists there.
std::optional<fs::path> existing_path(const std::string& content) {
  std::string line = content.substr(0, content.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  line = trim(line);
  if (line.empty()) return std::nullopt;
  fs::path p = path_from_utf8(line);
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  return p;
}

// The PNG bytes of an image data URL; decoding errors as their text.
Result<std::string> png_of_data_url(const std::string& content) {
  const size_t comma = content.find(',');
  auto bytes = base64_decode(comma == std::string::npos ? std::string_view() : std::string_view(content).substr(comma + 1));
  if (!bytes) return Error{bytes.error()};
  auto pixels = decode_image(bytes.value());
  if (!pixels) return Error{pixels.error()};
  return encode_png(pixels.value());
}

// Writes the copy, opens it, and watches it for edits that go back into entry `id`.
Status open_copy(AppState& app, int64_t id, const std::string& chosen, std::string_view bytes,
                 bool image) {
  auto copy = write_temp_copy(bytes, image ? ".png" : ".txt");
  if (!copy) return Error{copy.error()};
  std::error_code ec;
  std::optional<fs::file_time_type> written;
  if (auto t = fs::last_write_time(copy.value(), ec); !ec) written = t;
  if (Status s = open_path(chosen, copy.value(), /*show_selected=*/false); !s) return s;
  edit_watcher(app, copy.value().parent_path())->watch(copy.value(), image, id, written);
  return {};
}

}  // namespace

Status open_content(AppState& app, int64_t id, const std::string& content,
                    const std::string& content_type) {
  if (id >= 1) {
    // Counting the use is a nicety; a failure must not stop the open.
    (void)app.db.lock()->increment_use_count(id);
  }
  auto chosen = chosen_app(app, content_type);
  if (!chosen) return Error{chosen.error()};

  if (content_type == "link" || content_type == "url") return open_url(chosen.value(), content);

  const bool image_data = content_type == "image" && content.starts_with("data:image");
  if (content_type == "file" || content_type == "video" || (content_type == "image" && !image_data)) {
    if (auto path = existing_path(content)) {
      return open_path(chosen.value(), *path, /*show_selected=*/content_type == "file");
    }
  } else if (image_data) {
    auto png = png_of_data_url(content);
    if (!png) return Error{png.error()};
    return open_copy(app, id, chosen.value(), png.value(), /*image=*/true);
  }
  return open_copy(app, id, chosen.value(), content, /*image=*/false);
}

Status open_folder(const std::string& path) {
  if (Status s = platform::open_with_default_handler(absolute_path_text(path)); !s) {
    return Error{"Failed to open folder: " + s.error()};
  }
  return {};
}

Status open_file_with_default_app(const std::string& file_path) {
  if (Status s = platform::open_with_default_handler(absolute_path_text(file_path)); !s) {
    return Error{"Failed to open file: " + s.error()};
  }
  return {};
}

Status open_file_location(const std::string& file_path) {
  if (Status s = platform::show_in_folder(path_from_utf8(absolute_path_text(file_path))); !s) {
    return Error{"Failed to open file location: " + s.error()};
  }
  return {};
}

Status open_data_folder() {
  auto dir = default_data_dir();
  if (!dir) return Error{"Failed to open data folder: " + dir.error()};
  if (Status s = platform::open_with_default_handler(path_to_utf8(dir.value())); !s) {
    return Error{"Failed to open data folder: " + s.error()};
  }
  return {};
}

}  // namespace nubo

#pragma once
#include <string_view>

namespace nubo {

// A file of the page, compiled into the binary.
struct PageAsset {
  std::string_view path;  // "/index.html", "/assets/app.js", ...
  std::string_view content_type;
  std::string_view body;
};

// The asset served at `path` ("/" means "/index.html"), or none.
const PageAsset* find_page_asset(std::string_view path);

}  // namespace nubo

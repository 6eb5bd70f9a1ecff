#pragma once
#include <string_view>

// Files compiled into the program from src/transfer/page/.
namespace nubo::transfer {
// The phone page, with its substitution points {{THEME}} and {{LOGO}}.
std::string_view phone_page_html();
// The application's logo, a 512 x 512 PNG.
std::string_view logo_png();
}  // namespace nubo::transfer

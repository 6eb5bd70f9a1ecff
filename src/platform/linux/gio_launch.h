#pragma once
#include <gio/gio.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace nubo::platform::gio {

// An absolute path as a file:// URI; anything else is taken to be a URI already.
std::string to_uri(std::string_view uri_or_path);

// Starts `app` on one URI in a session of its own (a signal meant for our terminal does not end
// it), without waiting. The URI reaches the program as one argument.
Status launch(GAppInfo* app, const std::string& uri);

}  // namespace nubo::platform::gio

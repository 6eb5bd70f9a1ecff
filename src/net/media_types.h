#pragma once
#include <string_view>

namespace nubo::net {

// The media type of a file by its extension (case ignored); "application/octet-stream" when
// unknown.
std::string_view media_type_for(std::string_view file_name);

}  // namespace nubo::net

#pragma once
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/clipboard.h"

namespace nubo::platform::x11 {

// Offers exactly these (target name, bytes) pairs as one clipboard content, the way any other
// program could (for tools and tests that play such a program). `clipboard` must come from
// open_system_clipboard().
Status write_targets(Clipboard& clipboard,
                     std::vector<std::pair<std::string, std::string>> targets);

}  // namespace nubo::platform::x11

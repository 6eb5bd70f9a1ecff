#pragma once
#include <cmath>

#include "common/json.h"

// Numbers too large for a double read as infinity and are written as null, as JSON has no
// infinity; values holding one cannot read back equal.
inline bool has_non_finite(const nubo::Json& v) {
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& item : v) {
      if (has_non_finite(item)) return true;
    }
  }
  return false;
}

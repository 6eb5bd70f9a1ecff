#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nubo {

// Finds a literal text in others regardless of case (Unicode case folding), as the page's
// lower-cased comparisons do. Haystacks must be valid UTF-8. One user at a time: a matcher and
// its copies share their match buffer.
class TextMatcher {
 public:
  // Fails on a needle that is not valid UTF-8.
  static Result<TextMatcher> compile(std::string_view needle);

  // Whether the needle occurs in `haystack`. An empty needle occurs everywhere.
  bool contains(std::string_view haystack) const;
  // Whether `text` is the needle, case aside.
  bool equals(std::string_view text) const;
  // Whether the needle holds the unit separator (0x1F), which joins an entry's searchable
  // fields: such a needle has to be matched field by field.
  bool has_unit_separator() const;

 private:
  struct Compiled;
  explicit TextMatcher(std::shared_ptr<const Compiled> c) : c_(std::move(c)) {}
  std::shared_ptr<const Compiled> c_;
};

}  // namespace nubo

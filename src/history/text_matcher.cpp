/*
 * Turns a needle into two PCRE2 patterns that are literal, caseless and UTF, held in one shared
 * Compiled block: an unanchored one for contains and one anchored at both ends for equals. An
 * empty needle compiles nothing and is answered from its flag alone. Both patterns use the same
 * match data, which is why copies of a matcher cannot be used at the same time.
 */
#include "history/text_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "common/utf8.h"

namespace nubo {

struct TextMatcher::Compiled {
  pcre2_code* find = nullptr;
  pcre2_code* whole = nullptr;
  pcre2_match_data* data = nullptr;  // one capture pair is all a literal needs
  bool empty = false;
  bool unit_separator = false;

  ~Compiled() {
    pcre2_match_data_free(data);
    pcre2_code_free(find);
    pcre2_code_free(whole);
  }
};

namespace {

pcre2_code* compile_literal(std::string_view needle, uint32_t extra) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(needle.data()), needle.size(),
                                 PCRE2_LITERAL | PCRE2_CASELESS | PCRE2_UTF | extra, &code,
                                 &offset, nullptr);
  // The JIT makes a scan of a large history a matter of milliseconds; without it (no
  // executable memory) the interpreter gives the same answers, only slower.
  if (re) (void)pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  return re;
}

bool run(pcre2_code* re, pcre2_match_data* data, std::string_view text) {
  // PCRE2_NO_UTF_CHECK skips validating the haystack, so its UTF-8 validity is left to the caller.
  // Any negative return, whether no match or an error, counts as no match.
  return pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                     PCRE2_NO_UTF_CHECK, data, nullptr) >= 0;
}

}  // namespace

Result<TextMatcher> TextMatcher::compile(std::string_view needle) {
  if (!is_valid_utf8(needle)) return Error{"The search text is not valid UTF-8"};
  auto c = std::make_shared<Compiled>();
  c->empty = needle.empty();
  // Recorded once here so that callers can ask cheaply whether the needle must be matched field by
  // field.
  c->unit_separator = needle.find('\x1F') != std::string_view::npos;
  if (!c->empty) {
    c->find = compile_literal(needle, 0);
    c->whole = compile_literal(needle, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    c->data = pcre2_match_data_create(1, nullptr);
    if (!c->find || !c->whole || !c->data) return Error{"The search text cannot be used"};
  }
  return TextMatcher(std::move(c));
}

bool TextMatcher::contains(std::string_view haystack) const {
  if (c_->empty) return true;
  return run(c_->find, c_->data, haystack);
}

bool TextMatcher::equals(std::string_view text) const {
  // With no pattern compiled, an empty needle equals only an empty text.
  if (c_->empty) return text.empty();
  return run(c_->whole, c_->data, text);
}

bool TextMatcher::has_unit_separator() const { return c_->unit_separator; }

}  // namespace nubo

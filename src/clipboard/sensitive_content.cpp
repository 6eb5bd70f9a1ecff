#include "clipboard/sensitive_content.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace nubo {
namespace {

// Mobile number, resident identity number, e-mail address, credential assignment.
constexpr const char* kSensitivePatterns[] = {
    R"re(1[3-9]\d{9})re",
    R"re(\b[1-9]\d{5}[1-9]\d{3}((0\d)|(1[0-2]))(([0|1|2]\d)|3[0-1])\d{3}([0-9Xx])\b)re",
    R"re([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})re",
    R"re((?i)(password|secret|key|token|access_key|api_key).*?[:=]\s*[\w\-]{8,})re",
};

// One alternation scans the content once for all patterns. Each pattern sits in its own
// group, so the (?i) of the last one stays inside it.
std::string combined_pattern() {
  std::string out;
  for (const char* p : kSensitivePatterns) {
    if (!out.empty()) out += '|';
    out += "(?:";
    out += p;
    out += ')';
  }
  return out;
}

struct CompiledSet {
  pcre2_code* code = nullptr;

  CompiledSet() {
    const std::string pattern = combined_pattern();
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> cctx(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    // "." must stop at LF only, whatever the library was built with.
    if (cctx) pcre2_set_newline(cctx.get(), PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE offset = 0;
    // UCP makes \d, \w, \s and \b Unicode-aware; MATCH_INVALID_UTF lets stray bytes simply
    // not match instead of failing the whole test.
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                         PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &offset,
                         cctx.get());
    if (!code) {
      // The patterns are constants: this is a programming error, not a runtime condition.
      PCRE2_UCHAR msg[256];
      pcre2_get_error_message(err, msg, sizeof msg);
      std::fprintf(stderr, "sensitive patterns do not compile at %zu: %s\n",
                   static_cast<size_t>(offset), reinterpret_cast<const char*>(msg));
      std::abort();
    }
    // Without JIT support the interpreter is used; both give the same answers.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  }
};

const pcre2_code* sensitive_set() {
  static const CompiledSet set;  // compiled on first use, shared for the life of the process
  return set.code;
}

}  // namespace

bool is_sensitive(std::string_view content) {
  if (content.size() > kSensitiveScanLimit) return false;
  const pcre2_code* code = sensitive_set();
  // Match data is scratch space: one per thread, so callers never contend.
  thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match_data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  if (!match_data) return false;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(content.data()), content.size(),
                             0, 0, match_data.get(), nullptr);
  return rc >= 0;
}

}  // namespace nubo

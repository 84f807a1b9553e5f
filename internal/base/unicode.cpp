#include "internal/base/unicode.hpp"

#include <utf8proc.h>

namespace plrai::base {
namespace {

constexpr char32_t kMaxRune = 0x10FFFF;

}  // namespace

std::string_view GeneralCategory(char32_t rune) {
  if (rune > kMaxRune) return "Cn";
  return utf8proc_category_string(static_cast<utf8proc_int32_t>(rune));
}

bool IsPrintable(char32_t rune) {
  if (rune == U' ') return true;
  if (rune > kMaxRune) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string_view UnicodeVersion() { return utf8proc_unicode_version(); }

}  // namespace plrai::base

// {fmt}'s formatting engine, compiled once for the whole program: every other source includes
// <fmt/format.h> without FMT_HEADER_ONLY and so sees only its declarations. The templates those
// declarations leave to the library are instantiated here, for the one character type the program
// formats: shortest float and double digits, and the locale's separators.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template FMT_API auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;

}  // namespace detail
FMT_END_NAMESPACE

/*
 * Turns pairs of linked symbols into views of embedded files, copying nothing; the bytes have
 * static storage, so a view stays valid while the program runs.
 */
#include "live/files.hpp"

extern "C" {
extern const char tavrix_live_page_begin[], tavrix_live_page_end[];
extern const char tavrix_live_uplot_js_begin[], tavrix_live_uplot_js_end[];
extern const char tavrix_live_uplot_css_begin[], tavrix_live_uplot_css_end[];
}

namespace live {
namespace {

// The end pointer is one past the last byte, so the length needs no terminating null.
std::string_view Between(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string_view PageHtml() {
  return Between(tavrix_live_page_begin, tavrix_live_page_end);
}
std::string_view UplotJs() {
  return Between(tavrix_live_uplot_js_begin, tavrix_live_uplot_js_end);
}
std::string_view UplotCss() {
  return Between(tavrix_live_uplot_css_begin, tavrix_live_uplot_css_end);
}

}  // namespace live

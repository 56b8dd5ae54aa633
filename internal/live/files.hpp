#pragma once
// The live view's page and the chart library's files, compiled into the program.

#include <string_view>

namespace live {

std::string_view PageHtml();
std::string_view UplotJs();
std::string_view UplotCss();

}  // namespace live

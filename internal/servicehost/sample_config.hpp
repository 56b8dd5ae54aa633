#pragma once
// The commented sample configuration of the Windows package, with CR LF line ends for Notepad.

#include <string_view>

namespace servicehost {

extern const std::string_view kSampleConfig;

}  // namespace servicehost

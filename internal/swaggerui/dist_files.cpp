#include "swaggerui/dist_files.hpp"

#include <algorithm>
#include <array>

// The bytes are placed by the assembler (dist_files_asm.cpp, generated); each file is bounded by a
// begin and an end symbol.
#define TAVRIX_DIST_FILE(index, name)                                     \
  extern "C" const char tavrix_swagger_ui_##index##_begin[]; /* NOLINT */ \
  extern "C" const char tavrix_swagger_ui_##index##_end[];
#include "swaggerui/dist_files_list.inc"
#undef TAVRIX_DIST_FILE

namespace swaggerui {
namespace {

// Taken during static initialisation, which is as close to the program's start as we can get.
const web::FileTime kStart =
    std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());

#define TAVRIX_DIST_FILE(index, name)                                                            \
  web::StaticFile{name,                                                                          \
                  std::string_view(tavrix_swagger_ui_##index##_begin,                            \
                                   static_cast<std::size_t>(tavrix_swagger_ui_##index##_end -    \
                                                            tavrix_swagger_ui_##index##_begin)), \
                  kStart},
// Fixed after start; read by any number of requests at once.
const web::StaticFile kFiles[] = {
#include "swaggerui/dist_files_list.inc"
};
#undef TAVRIX_DIST_FILE

}  // namespace

std::span<const web::StaticFile> DistFiles() {
  return kFiles;
}

const web::StaticFile* FindDistFile(std::string_view name) {
  const auto it = std::find_if(std::begin(kFiles), std::end(kFiles),
                               [&](const web::StaticFile& f) { return f.name == name; });
  return it == std::end(kFiles) ? nullptr : &*it;
}

}  // namespace swaggerui

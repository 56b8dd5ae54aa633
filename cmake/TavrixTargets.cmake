# Helpers that give every package the same shape: one library per folder,
# tests beside the code, the same warnings everywhere.

set(TAVRIX_INCLUDE_ROOTS "${CMAKE_SOURCE_DIR}/internal" "${CMAKE_SOURCE_DIR}")

function(tavrix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  if(TAVRIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tavrix_library(<name> SOURCES ... [DEPS ...]): static library tavrix_<name>.
function(tavrix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target tavrix_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${TAVRIX_INCLUDE_ROOTS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  tavrix_warnings(${target})
endfunction()

# tavrix_test(<name> SOURCES ... [DEPS ...]): a GoogleTest executable registered with CTest
# (under Wine when cross-built, through CMAKE_CROSSCOMPILING_EMULATOR).
function(tavrix_test name)
  if(NOT TAVRIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  tavrix_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
endfunction()

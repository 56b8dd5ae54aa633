# Helpers that give every package the same shape: one library per folder,
# tests beside the code, the same warnings everywhere.

set(TAVRIX_INCLUDE_ROOTS "${CMAKE_SOURCE_DIR}/internal" "${CMAKE_SOURCE_DIR}")

function(tavrix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 at -O2 and above reports impossible overlaps inside std::string's own operator+
    # (GCC bug 105329); the warning says nothing about our code there.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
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
  if(CMAKE_CROSSCOMPILING AND NOT WIN32)
    # Under qemu, where each start costs most of a second: one CTest test per executable runs
    # all of its cases in one start.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    return()
  endif()
  # Listed when the tests run, not at build time: the cross-built exe runs only under Wine.
  # A unit test takes seconds at most, even under a sanitizer or Wine: one that hangs fails within
  # a minute instead of holding the run for CTest's default 25 minutes. Under Wine the slowest
  # takes 4 s: a shorter limit reports a hang sooner.
  set(timeout 60)
  if(WIN32)
    set(timeout 20)
    # Wine itself fails a start now and then: that start alone runs once more.
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/cmake/wine_test_start.sh")
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT ${timeout})
  if(WIN32)
    tavrix_check_pe_header(${name} CONSOLE)
  endif()
endfunction()

# tavrix_check_pe_header(<target> CONSOLE|GUI): a test that the Windows executable's PE header
# promises Windows 6.1 and names the subsystem it is built for. Its command is `sh`, not a target,
# so CTest runs it natively.
function(tavrix_check_pe_header target kind)
  if(NOT TAVRIX_BUILD_TESTS)
    return()
  endif()
  if(kind STREQUAL "CONSOLE")
    set(subsystem 3)
  elseif(kind STREQUAL "GUI")
    set(subsystem 2)
  else()
    message(FATAL_ERROR "tavrix_check_pe_header: kind must be CONSOLE or GUI, not '${kind}'")
  endif()
  add_test(NAME ${target}.pe_header
           COMMAND sh "${CMAKE_SOURCE_DIR}/cmake/check_pe_header.sh" "${CMAKE_OBJDUMP}"
                   $<TARGET_FILE:${target}> ${subsystem})
endfunction()

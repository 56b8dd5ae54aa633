# Third-party pieces: Boost (Asio, Beast; header-only), libyaml, libmosquitto, GoogleTest.
# The Windows cross-build never looks at the Linux system's own include folder; the arm64 cross-build
# takes the arm64 multiarch libyaml and builds GoogleTest itself, like the Windows one.

find_package(Threads REQUIRED)

if(CMAKE_CROSSCOMPILING)
  # A folder that holds only a `boost` link: the cross compiler sees Boost's headers (header-only,
  # the same for every target) without the host's Boost CMake package, which is for the host.
  set(TAVRIX_BOOST_ROOT "${CMAKE_BINARY_DIR}/boost-only")
  if(NOT EXISTS "${TAVRIX_BOOST_ROOT}/boost")
    file(MAKE_DIRECTORY "${TAVRIX_BOOST_ROOT}")
    file(CREATE_LINK /usr/include/boost "${TAVRIX_BOOST_ROOT}/boost" SYMBOLIC)
  endif()
  add_library(tavrix_boost INTERFACE)
  target_include_directories(tavrix_boost SYSTEM INTERFACE "${TAVRIX_BOOST_ROOT}")
  if(WIN32)
    target_link_libraries(tavrix_boost INTERFACE ws2_32 mswsock)
  else()
    target_link_libraries(tavrix_boost INTERFACE Threads::Threads)
  endif()
else()
  find_package(Boost 1.81 REQUIRED CONFIG)
  add_library(tavrix_boost INTERFACE)
  target_link_libraries(tavrix_boost INTERFACE Boost::headers Threads::Threads)
endif()
target_compile_definitions(tavrix_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)

if(WIN32)
  # libyaml built from Debian's source package by scripts/setup (no mingw build is packaged).
  set(TAVRIX_MINGW_PREFIX "${CMAKE_SOURCE_DIR}/.deps/mingw" CACHE PATH "Cross-built dependencies")
  if(NOT EXISTS "${TAVRIX_MINGW_PREFIX}/lib/libyaml.a" OR NOT EXISTS "${TAVRIX_MINGW_PREFIX}/include/yaml.h")
    message(FATAL_ERROR "libyaml for Windows is missing under ${TAVRIX_MINGW_PREFIX}: run scripts/setup")
  endif()
  add_library(tavrix_yaml STATIC IMPORTED GLOBAL)
  set_target_properties(tavrix_yaml PROPERTIES
    IMPORTED_LOCATION "${TAVRIX_MINGW_PREFIX}/lib/libyaml.a"
    INTERFACE_INCLUDE_DIRECTORIES "${TAVRIX_MINGW_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS YAML_DECLARE_STATIC)
else()
  find_path(TAVRIX_YAML_INCLUDE yaml.h REQUIRED)
  find_library(TAVRIX_YAML_LIB yaml REQUIRED)
  add_library(tavrix_yaml UNKNOWN IMPORTED GLOBAL)
  set_target_properties(tavrix_yaml PROPERTIES
    IMPORTED_LOCATION "${TAVRIX_YAML_LIB}"
    INTERFACE_INCLUDE_DIRECTORIES "${TAVRIX_YAML_INCLUDE}")
endif()

# libmosquitto, the MQTT client: Debian's package on Linux (the arm64 multiarch one when
# cross-built), on Windows the static build without TLS that scripts/setup makes from Debian's
# source package. Its Windows build needs Winsock and the crypto API (random numbers).
if(WIN32)
  if(NOT EXISTS "${TAVRIX_MINGW_PREFIX}/lib/libmosquitto.a")
    message(FATAL_ERROR "libmosquitto for Windows is missing under ${TAVRIX_MINGW_PREFIX}: run scripts/setup")
  endif()
  add_library(tavrix_mosquitto STATIC IMPORTED GLOBAL)
  set_target_properties(tavrix_mosquitto PROPERTIES
    IMPORTED_LOCATION "${TAVRIX_MINGW_PREFIX}/lib/libmosquitto.a"
    INTERFACE_INCLUDE_DIRECTORIES "${TAVRIX_MINGW_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
    INTERFACE_LINK_LIBRARIES "ws2_32;advapi32;Threads::Threads")
else()
  # Only the header: the library is loaded at run time when MQTT is configured
  # (internal/mqtt/client_library_linux.cpp), so that without it neither libmosquitto nor the TLS
  # libraries it needs are mapped. The Debian package names it in Depends (cmake/Packaging.cmake).
  find_path(TAVRIX_MOSQUITTO_INCLUDE mosquitto.h REQUIRED)
  add_library(tavrix_mosquitto INTERFACE IMPORTED GLOBAL)
  set_target_properties(tavrix_mosquitto PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TAVRIX_MOSQUITTO_INCLUDE}"
    INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
endif()

if(TAVRIX_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian ships GoogleTest's sources; build them with the cross compiler.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
    # GoogleTest's own CMakeLists names its targets GTest::gtest_main and GTest::gmock.
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

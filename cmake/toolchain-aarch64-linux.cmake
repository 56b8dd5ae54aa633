# Linux arm64 (aarch64) cross-build with Debian's g++-aarch64-linux-gnu against the arm64 multiarch
# libraries (libyaml-dev:arm64); its programs run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Host programs (python3, dpkg tools) come from the host; libraries are looked up by the multiarch
# folder above, so only the arm64 ones are found.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# qemu needs the cross toolchain's root for the loader (-L). With -L alone, a program that starts a
# thread hangs: that root's loader then loads the arm64 multiarch libc, a different build of glibc
# than its own, and pthread_create loops for ever. Both library folders on LD_LIBRARY_PATH, the
# root's first, keep one libc. Both are asked of the tools, as they move between releases.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.so.6
                OUTPUT_VARIABLE _tavrix_cross_libc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(_tavrix_cross_lib "${_tavrix_cross_libc}" DIRECTORY)
get_filename_component(_tavrix_cross_lib "${_tavrix_cross_lib}" REALPATH)
get_filename_component(_tavrix_cross_root "${_tavrix_cross_lib}" DIRECTORY)
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH -aarm64
                OUTPUT_VARIABLE _tavrix_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64 -L "${_tavrix_cross_root}"
    -E "LD_LIBRARY_PATH=${_tavrix_cross_lib}:/usr/lib/${_tavrix_multiarch}")

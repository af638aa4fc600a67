# Cross build for the target: 32-bit big-endian MIPS, Linux, C library linked
# statically so that the programs run under qemu-mips without a target root.
#   cmake -S . -B build-mips -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips.cmake \
#         [-DMIPS_DEPS=<prefix of the cross-built libraries>]
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

# Debian's cross compiler (glibc) by default; the small C library's
# toolchain (scripts/build-mips-musl-toolchain) with
#   -DMIPS_TRIPLE=mips-linux-musl -DMIPS_TOOLCHAIN_BIN=<its bin folder>
# (or the same names in the environment, as scripts/cross-deps-mips sets them).
set(mips_triple mips-linux-gnu)
if(DEFINED ENV{MIPS_TRIPLE})
  set(mips_triple $ENV{MIPS_TRIPLE})
endif()
set(MIPS_TRIPLE ${mips_triple} CACHE STRING "Cross compiler prefix")
set(MIPS_TOOLCHAIN_BIN "$ENV{MIPS_TOOLCHAIN_BIN}" CACHE PATH "Folder of the cross compiler when it is not on PATH")
if(MIPS_TOOLCHAIN_BIN)
  set(CMAKE_C_COMPILER ${MIPS_TOOLCHAIN_BIN}/${MIPS_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${MIPS_TOOLCHAIN_BIN}/${MIPS_TRIPLE}-g++)
  get_filename_component(mips_sysroot ${MIPS_TOOLCHAIN_BIN}/../${MIPS_TRIPLE} ABSOLUTE)
else()
  set(CMAKE_C_COMPILER ${MIPS_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${MIPS_TRIPLE}-g++)
  set(mips_sysroot /usr/${MIPS_TRIPLE})
endif()

# Libraries built for the target by scripts/cross-deps-mips (zlib, wolfSSL,
# GoogleTest, ...). Without them the programs build with no optional library.
if(NOT MIPS_DEPS)
  if(DEFINED ENV{MIPS_DEPS})
    set(MIPS_DEPS $ENV{MIPS_DEPS})
  else()
    get_filename_component(MIPS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-mips-deps/prefix ABSOLUTE)
  endif()
endif()
set(MIPS_DEPS ${MIPS_DEPS} CACHE PATH "Prefix of the libraries cross-built for the target")
# try_compile projects read this file again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIPS_DEPS MIPS_TRIPLE MIPS_TOOLCHAIN_BIN)

set(CMAKE_FIND_ROOT_PATH ${mips_sysroot} ${MIPS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must never see the host's .pc files; --static adds the private
# libraries that static linking needs (-pthread, -lm, libssh2's zlib).
set(ENV{PKG_CONFIG_LIBDIR} "${MIPS_DEPS}/lib/pkgconfig:${MIPS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static CACHE STRING "Arguments for pkg-config")

# 64-bit time_t: the C library's 32-bit default ends in 2038 and cannot
# represent file times beyond it. Every cross-built library gets the same.
# Each function and datum in its own section, so that the linker leaves out
# of the static programs whatever they never reach.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")

# The default build type's flags without debug information, which costs a
# quarter of the processor time of building the eighty static test programs;
# the target gets stripped programs. Set "-O2 -g -DNDEBUG" to debug under qemu.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -DNDEBUG" CACHE STRING "Flags of RelWithDebInfo builds")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -DNDEBUG" CACHE STRING "Flags of RelWithDebInfo builds")

# The target's size profile (see the top-level CMakeLists.txt); on musl,
# with link-time optimisation of vorp's code as well.
set(SIZE_PROFILE ON CACHE BOOL "Build the programs for size")
if(MIPS_TRIPLE MATCHES "musl")
  set(SIZE_LTO ON CACHE BOOL "Link-time optimisation of vorp's code (with SIZE_PROFILE)")
endif()

# Test programs (and GoogleTest's discovery) run under user-mode emulation.
find_program(MIPS_QEMU NAMES qemu-mips qemu-mips-static)
if(MIPS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MIPS_QEMU})
endif()

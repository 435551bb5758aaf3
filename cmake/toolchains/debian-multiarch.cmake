# Shared part of the cross toolchain files. The including file sets
# VH_CROSS_GNU_TYPE (compiler prefix and cross sysroot under /usr),
# VH_CROSS_MULTIARCH (Debian's multiarch directory name) and VH_CROSS_QEMU.
# VH_CROSS_COMPILER picks the compiler: gcc (the default, Debian's cross compilers) or
# clang (one compiler for every target, given the target triple; it uses the cross GCC's
# libstdc++ and C library headers). scripts/test builds its cross trees with clang,
# which compiles the tests faster.
set(CMAKE_SYSTEM_NAME Linux)
set(VH_CROSS_COMPILER gcc CACHE STRING "Cross compiler: gcc or clang")
# The toolchain file is read again for every try_compile project, which must choose alike.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VH_CROSS_COMPILER)
if(VH_CROSS_COMPILER STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${VH_CROSS_GNU_TYPE})
  set(CMAKE_CXX_COMPILER_TARGET ${VH_CROSS_GNU_TYPE})
elseif(VH_CROSS_COMPILER STREQUAL "gcc")
  set(CMAKE_C_COMPILER ${VH_CROSS_GNU_TYPE}-gcc)
  set(CMAKE_CXX_COMPILER ${VH_CROSS_GNU_TYPE}-g++)
else()
  message(FATAL_ERROR "VH_CROSS_COMPILER must be gcc or clang, not ${VH_CROSS_COMPILER}")
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${VH_CROSS_MULTIARCH})

# Libraries and CMake package files come from /usr/lib/<multiarch> only; the
# build machine's own multiarch directory must never be searched.
set(CMAKE_IGNORE_PATH
  /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/include/x86_64-linux-gnu
  /usr/lib/x86_64-linux-gnu/cmake /usr/lib/x86_64-linux-gnu/pkgconfig)

# pkg-config reads the foreign architecture's .pc files and the
# architecture-independent ones, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VH_CROSS_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under qemu-user (each whole: cmake/Testing.cmake), started as:
#   env G_SLICE=always-malloc qemu-<arch> -L / -U G_SLICE -E VH_TEST_EMULATOR=qemu-<arch>
# - -L /: the foreign dynamic loader and C library both come from the multiarch
#   libc6 package that every foreign -dev package pulls in. -L /usr/<gnu-type>
#   would load the cross toolchain's loader, of another glibc build than the
#   multiarch libc.so.6 it then maps, and that mixed pair deadlocks at the first
#   thread. -L / also turns off qemu's rewriting of absolute paths.
# - G_SLICE=always-malloc: qemu emulates the vfork of posix_spawn with fork, and a
#   child forked while another guest thread held a lock of glib's slice allocator
#   (taken inside qemu's translator) hangs before its exec. malloc is fork-safe.
#   -U keeps the variable out of the test program's own environment.
# - VH_TEST_EMULATOR: tells a test it runs emulated (testing/emulation.h), so that
#   one needing what qemu-user lacks skips itself with the reason.
set(CMAKE_CROSSCOMPILING_EMULATOR env G_SLICE=always-malloc ${VH_CROSS_QEMU} -L / -U G_SLICE
    -E VH_TEST_EMULATOR=${VH_CROSS_QEMU})

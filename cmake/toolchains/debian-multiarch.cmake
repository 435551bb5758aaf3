# Shared part of the cross toolchain files. The including file sets
# VH_CROSS_GNU_TYPE (compiler prefix and cross sysroot under /usr),
# VH_CROSS_MULTIARCH (Debian's multiarch directory name) and VH_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VH_CROSS_GNU_TYPE}-gcc)
set(CMAKE_CXX_COMPILER ${VH_CROSS_GNU_TYPE}-g++)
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

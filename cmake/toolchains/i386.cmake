# Cross build for i386 with Debian's cross compiler and the multiarch (:i386)
# packages of every dependency; tests run under qemu-user.
set(VH_CROSS_GNU_TYPE i686-linux-gnu)
set(VH_CROSS_MULTIARCH i386-linux-gnu)
set(VH_CROSS_QEMU qemu-i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)

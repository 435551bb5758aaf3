# Cross build for aarch64 with Debian's cross compiler and the multiarch (:arm64)
# packages of every dependency; tests run under qemu-user.
set(VH_CROSS_GNU_TYPE aarch64-linux-gnu)
set(VH_CROSS_MULTIARCH aarch64-linux-gnu)
set(VH_CROSS_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)

# The build trees of scripts/test and their CMake arguments, for scripts/test and
# scripts/fuzz (sourced). tree_args <tree> sets the array tree_cmake_args and, for the
# clang tree, CC and CXX in tree_env. What these choices gained, as measured, is in the
# README's section on testing.
#   native     GCC, RelWithDebInfo with line tables only (-g1: a backtrace's functions,
#              files and lines, for less compile time than -g; configure a tree of your
#              own for a debugger's variables), with the benchmarks; the test code
#              compiled by clang, which compiles it faster (VH_TEST_CODE_CLANG,
#              cmake/Testing.cmake); each unit-test program runs whole, as one CTest test
#   sanitize   clang, address and undefined-behaviour sanitizers, the fuzzer's coverage
#              outside the test code, -O1 with line tables (the test code without
#              debug information, as in the native tree); also links the libFuzzer
#              targets; each unit-test program runs whole, as one CTest test
#   tsan       GCC, thread sanitizer, the "concurrency" tests only, unoptimised with line
#              tables only (-g1: a report's functions, files and lines, for less
#              compile time than -g); clang's thread sanitizer hangs in std::call_once
#              when the function it calls throws, which the thread pool's tests do
#   i386, aarch64
#              clang cross builds (the cross GCC's libraries and headers) at -O2,
#              without debug information (nobody debugs under the emulator), tests run
#              under qemu-user; clang compiles them faster than the cross GCC, which
#              cmake/toolchains/ still takes by default
# Test code is compiled unoptimised in every tree (cmake/Testing.cmake).
tree_args() {
  tree_env=()
  case $1 in
    native) tree_cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                             -DVH_BUILD_BENCHMARKS=ON -DVH_TEST_CODE_CLANG=ON -DVH_WHOLE_UNIT_PROGRAMS=ON) ;;
    sanitize)
      tree_env=(CC=clang CXX=clang++)
      tree_cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -DVH_FUZZ=ON
                       -DVH_WHOLE_UNIT_PROGRAMS=ON) ;;
    tsan) tree_cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVH_SANITIZE=thread
                           -DVH_TEST_LABELS=concurrency) ;;
    i386 | aarch64)
      tree_cmake_args=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
                       "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/$1.cmake" -DVH_CROSS_COMPILER=clang) ;;
    *) echo "scripts/trees.sh: no tree $1" >&2; return 2 ;;
  esac
}

# ninja_quiet <build folder> <jobs> [targets...]: builds, printing nothing unless the
# build fails; then it builds again one job at a time, so that the errors come in
# order, and exits. glibc's malloc asks the kernel for transparent huge pages for the
# compilers' and the linker's heaps (glibc.malloc.hugetlb=1; the kernel's "madvise"
# mode grants them only on request): clang and mold then take less processor time,
# with far fewer page faults, which are costly in a virtual machine. GCC's collector
# allocates outside malloc and gains nothing. Only the builds run so: the tests
# measure their programs' memory.
ninja_quiet() {
  local dir=$1 jobs=$2; shift 2
  local tunables=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1
  env GLIBC_TUNABLES="$tunables" ninja -C "$dir" -j "$jobs" "$@" >/dev/null ||
    { env GLIBC_TUNABLES="$tunables" ninja -C "$dir" -j 1 "$@"; exit 1; }
}

# configure_tree <tree>: runs CMake for build/<tree> (warnings are errors).
configure_tree() {
  tree_args "$1"
  env "${tree_env[@]}" cmake -S "$root" -B "$root/build/$1" -G Ninja -DVH_WERROR=ON "${tree_cmake_args[@]}" >/dev/null
}

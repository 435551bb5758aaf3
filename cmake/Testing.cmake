# vh_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#             [SLOW <gtest patterns...>] [COST <seconds>])
# Builds one GoogleTest executable and registers each of its tests with CTest (under
# emulation, and for the unit programs of a tree with VH_WHOLE_UNIT_PROGRAMS, the
# executable as a whole: see vh_add_whole_tests).
# The default label is "unit"; end-to-end tests pass LABELS e2e. A test may carry
# several labels (LABELS sandbox slow).
#
# A cross build runs its tests under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR),
# which neither starts the foreign programs a test spawns nor emulates kernel
# features such as fanotify, namespaces or BPF, nor reports an exec failure from
# posix_spawn. Executables labelled e2e, native-only or sandbox therefore run in the
# native builds only. A single test of an otherwise portable executable that needs
# what emulation lacks skips itself there, with the reason (testing/emulation.h).
# COST: about how many seconds the program takes run whole (under emulation), for one
# that takes tens of them. CTest starts the costliest first, and a fresh tree has no
# measured costs: without it, a long program started last holds up the end of the run.
# SLOW names the single tests that take seconds (full names or gtest patterns, e.g.
# Suite.Case or Suite.*): they carry the label slow as well (ctest -LE slow skips
# them).
#
# A tree compiles only the test executables it runs: in a cross build those with a
# native-only label, and, when VH_TEST_LABELS is set (the thread-sanitizer tree runs
# "concurrency" only), those without one of its labels stay out of the default build
# (the targets exist, so add_dependencies on them still works).
set(VH_NATIVE_ONLY_LABELS e2e native-only sandbox)

# Test code (test programs, their support libraries and fuzz replay drivers) is
# compiled unoptimised in every tree and shares one precompiled header of the heaviest
# headers (testing/test_pch.h): it then compiles far faster, while the code under test
# keeps the tree's own flags. The last -O on the command line wins.
# Where the tree has debug information (RelWithDebInfo), test code goes without (-g0):
# GCC loads the precompiled header's debug information into every test file, much of
# what even an empty test file costs, and clang's line tables are a large part of a
# sanitizer-tree test file's compile. A test's failure names its place by itself, and a
# sanitizer's report still names the test's functions, with files and lines for the
# code under test, which keeps its debug information. A Debug tree compiles the tests
# with -g too.
# All sources of a test program are one translation unit (a unity build): the templates
# that gtest, nlohmann/json and the standard library instantiate for the tests are then
# compiled once a program, not once a file or batch.
# With VH_TEST_CODE_CLANG a GCC tree compiles its test code with clang, through a
# compiler launcher (cmake/clang-test-code), and its product code with GCC: clang, its
# precompiled header holding the templates it instantiates, compiles the test programs
# in far less time than GCC, and test code is the larger part of that tree's compile.
# Both compilers follow the same C++ ABI and link the same libstdc++; the programs
# under test, their libraries and every link stay GCC's.
# What these choices gained, as measured, is in the README's section on testing.
# NO_PCH: a small target without the tests' include paths and definitions.
option(VH_TEST_CODE_CLANG "In a GCC tree, compile the test code with clang (the product code stays GCC's)" OFF)
if(VH_TEST_CODE_CLANG AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(VH_TEST_CLANGXX NAMES clang++ REQUIRED)
  set(vh_test_code_launcher ${PROJECT_SOURCE_DIR}/cmake/clang-test-code ${VH_TEST_CLANGXX})
endif()
function(vh_test_code target)
  cmake_parse_arguments(C "NO_PCH" "" "" ${ARGN})
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -g0)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0 VH_TEST_CODE TRUE)
  if(vh_test_code_launcher)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${vh_test_code_launcher}")
  endif()
  # The fuzzer's coverage instrumentation (VH_FUZZ) serves the fuzz targets and the code
  # they reach, the undefined-behaviour checks the product's own code: test code goes
  # without both, which it does not need, and compiles faster, still under the address
  # sanitizer (a test's use of memory the product freed is caught where the test
  # touches it).
  if(VH_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link,undefined)
  endif()
  if(NOT C_NO_PCH AND NOT target STREQUAL "vhtesting")
    target_precompile_headers(${target} REUSE_FROM vhtesting)
  endif()
endfunction()

# Every test program a tree runs, so that a tree may build only those (scripts/test
# builds vh_tests in the thread-sanitizer tree).
add_custom_target(vh_tests)
set(VH_TEST_LABELS "" CACHE STRING "Build and register only the tests with one of these labels (empty: all)")
option(VH_WHOLE_UNIT_PROGRAMS "Register each unit-test program as one CTest test, as under emulation" OFF)

# Whether <labels> hold one that only a native tree runs; sets <out>.
function(vh_native_only labels out)
  set(found FALSE)
  foreach(label IN LISTS labels)
    if(label IN_LIST VH_NATIVE_ONLY_LABELS)
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Whether this tree runs tests with <labels>; sets <out>.
function(vh_tree_runs labels out)
  set(runs TRUE)
  vh_native_only("${labels}" native_only)
  if(CMAKE_CROSSCOMPILING AND native_only)
    set(runs FALSE)
  endif()
  if(VH_TEST_LABELS)
    set(wanted FALSE)
    foreach(label IN LISTS labels)
      if(label IN_LIST VH_TEST_LABELS)
        set(wanted TRUE)
      endif()
    endforeach()
    if(NOT wanted)
      set(runs FALSE)
    endif()
  endif()
  set(${out} ${runs} PARENT_SCOPE)
endfunction()

# What every test finds in its environment: where the build and the sources are.
set(VH_TEST_ENVIRONMENT "VH_BUILD_DIR=${PROJECT_BINARY_DIR};VH_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# Discovers the tests of <target> that match <filter> (empty: all) and gives them
# <labels> and the test environment. The properties are set by a script of their
# own that runs after the discovered list is read: gtest_discover_tests would
# split list values (several labels, several variables) into separate arguments.
function(vh_discover_tests target list_var filter labels)
  set(arguments TEST_LIST ${list_var} DISCOVERY_TIMEOUT 60)
  if(filter)
    list(APPEND arguments TEST_FILTER "${filter}")
  endif()
  gtest_discover_tests(${target} ${arguments})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${list_var}_properties.cmake")
  file(WRITE "${script}"
    "foreach(test IN LISTS ${list_var})\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${VH_TEST_ENVIRONMENT}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Under emulation a program's start is slow (qemu translates the loader, the
# libraries' relocations and the registration of every test), and a process per test
# pays it once for every test: there <target> runs whole, as one CTest
# test named <target><suffix> running the tests that match <filter> (empty: all), and
# GoogleTest reports each failing test in its output.
function(vh_add_whole_tests target suffix filter labels cost)
  set(arguments --gtest_brief=1)
  if(filter)
    list(APPEND arguments "--gtest_filter=${filter}")
  endif()
  add_test(NAME ${target}${suffix} COMMAND ${target} ${arguments}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${target}${suffix} PROPERTIES LABELS "${labels}"
    ENVIRONMENT "${VH_TEST_ENVIRONMENT}")
  if(cost)
    set_tests_properties(${target}${suffix} PROPERTIES COST ${cost})
  endif()
endfunction()

function(vh_add_test)
  cmake_parse_arguments(T "" "NAME;COST" "SOURCES;LIBS;LABELS;SLOW" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vhtesting GTest::gtest GTest::gmock GTest::gtest_main)
  vh_test_code(${T_NAME})
  vh_tree_runs("${T_LABELS}" runs)
  if(NOT runs)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  add_dependencies(vh_tests ${T_NAME})
  # The tests of the executable go into up to two CTest lists: the plain ones and the
  # slow ones, each with its own filter.
  set(plain_filter "")
  if(T_SLOW)
    list(JOIN T_SLOW ":" slow_filter)
    set(plain_filter "-${slow_filter}")
  endif()
  # Under emulation every program runs whole; with VH_WHOLE_UNIT_PROGRAMS (the native
  # and sanitizer trees of scripts/test) so do the programs emulation runs: a process a
  # test costs a start for every test (in the sanitizer tree each with the address
  # sanitizer's set-up), while the end-to-end, native-only and sandbox programs keep a
  # process a test.
  vh_native_only("${T_LABELS}" native_only)
  if(CMAKE_CROSSCOMPILING_EMULATOR OR (VH_WHOLE_UNIT_PROGRAMS AND NOT native_only))
    vh_add_whole_tests(${T_NAME} "" "${plain_filter}" "${T_LABELS}" "${T_COST}")
    if(T_SLOW)
      vh_add_whole_tests(${T_NAME} "_slow" "${slow_filter}" "${T_LABELS};slow" "")
    endif()
    return()
  endif()
  vh_discover_tests(${T_NAME} ${T_NAME}_TESTS "${plain_filter}" "${T_LABELS}")
  if(T_SLOW)
    vh_discover_tests(${T_NAME} ${T_NAME}_SLOW_TESTS "${slow_filter}" "${T_LABELS};slow")
  endif()
endfunction()

# vh_add_benchmark(NAME <name> LIBS <targets...>)
# A Google Benchmark program: each folder keeps its benchmarks in bench/, as
# <folder>/bench/<name>_benchmark.cpp, target <name>_benchmark. Built with
# VH_BUILD_BENCHMARKS only, with the tree's own flags; CTest never runs it (its figures
# are reported, not asserted).
if(VH_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
function(vh_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "LIBS" ${ARGN})
  if(NOT VH_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${B_NAME}_benchmark ${CMAKE_CURRENT_SOURCE_DIR}/bench/${B_NAME}_benchmark.cpp)
  target_link_libraries(${B_NAME}_benchmark PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# vh_add_fuzzer(NAME <name> LIBS <targets...> [DIR <folder>])
# A fuzz target is one LLVMFuzzerTestOneInput over a parser or codec. Each folder keeps
# its fuzz targets in fuzz/: <folder>/fuzz/<name>_fuzz.cpp, with the committed seed
# corpus in <folder>/fuzz/seeds/<name>/; the target is fuzz_<name>. <folder> is the
# calling CMakeLists.txt's folder unless DIR names one below it.
#
# With VH_FUZZ (clang only) the whole tree is compiled with the address sanitizer, and
# all but the test code with the undefined-behaviour sanitizer and the fuzzer's
# coverage (vh_test_code): it is the sanitizer tree of scripts/test, and each
# target links libFuzzer:
# build/<dir>/fuzz/<name>, its seed directory named in <name>.seeds for scripts/fuzz.
# In every other build the target links a replay driver instead. Either way CTest runs
# every seed through it ("fuzz_seeds_<name>", label unit), so the seeds (among them the
# inputs of mended crashes) run in the sanitizer and cross builds too.
if(VH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VH_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(VH_SANITIZE)
    message(FATAL_ERROR "VH_FUZZ chooses its own sanitizers; leave VH_SANITIZE empty")
  endif()
  # Without the vptr check: it tests whether memory is readable through a pipe, so in
  # the tests that use up every file descriptor it reports valid objects as having an
  # invalid vptr. Use after free, which a bad vptr mostly comes from, stays with the
  # address sanitizer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # Every fuzz target, so that scripts/fuzz may build only those.
  add_custom_target(vh_fuzzers)
endif()

function(vh_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;DIR" "LIBS" ${ARGN})
  get_filename_component(folder "${F_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(F_SOURCES ${folder}/fuzz/${F_NAME}_fuzz.cpp)
  set(seeds ${folder}/fuzz/seeds/${F_NAME})
  set(F_NAME fuzz_${F_NAME})
  if(VH_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    add_dependencies(vh_fuzzers ${F_NAME})
    file(WRITE "${PROJECT_BINARY_DIR}/fuzz/${F_NAME}.seeds" "${seeds}\n")
    if(VH_BUILD_TESTS)
      # The seeds run once each (libFuzzer's -runs=0 executes the corpus and stops).
      add_test(NAME fuzz_seeds_${F_NAME} COMMAND ${F_NAME} -runs=0 "${seeds}")
      set_tests_properties(fuzz_seeds_${F_NAME} PROPERTIES LABELS unit)
    endif()
  elseif(VH_BUILD_TESTS)
    add_executable(${F_NAME} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/testing/fuzz/replay_main.cpp)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    vh_test_code(${F_NAME} NO_PCH)
    vh_tree_runs(unit runs)
    if(NOT runs)
      set_target_properties(${F_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
    add_dependencies(vh_tests ${F_NAME})
    add_test(NAME fuzz_seeds_${F_NAME} COMMAND ${F_NAME} "${seeds}")
    set_tests_properties(fuzz_seeds_${F_NAME} PROPERTIES LABELS unit)
  endif()
endfunction()

# vh_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#             [NATIVE_ONLY <gtest patterns...>])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# The default label is "unit"; end-to-end tests pass LABELS e2e. A test may carry
# several labels (LABELS sandbox slow).
#
# A cross build runs its tests under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR),
# which neither starts the foreign programs a test spawns nor emulates kernel
# features such as fanotify, namespaces or BPF, nor reports an exec failure from
# posix_spawn. Tests labelled e2e, native-only or sandbox are therefore compiled in
# every build (so they stay warning-free on every architecture) but registered with
# CTest in the native build only. NATIVE_ONLY names single tests of an otherwise
# portable executable (full names or gtest patterns, e.g. Suite.Case or Suite.*):
# the native build labels them native-only as well, a cross build leaves them out.
set(VH_NATIVE_ONLY_LABELS e2e native-only sandbox)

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
  set(environment "VH_BUILD_DIR=${PROJECT_BINARY_DIR};VH_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${list_var}_properties.cmake")
  file(WRITE "${script}"
    "foreach(test IN LISTS ${list_var})\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${environment}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

function(vh_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;NATIVE_ONLY" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vhtesting GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    foreach(label IN LISTS T_LABELS)
      if(label IN_LIST VH_NATIVE_ONLY_LABELS)
        return()
      endif()
    endforeach()
  endif()
  if(NOT T_NATIVE_ONLY)
    vh_discover_tests(${T_NAME} ${T_NAME}_TESTS "" "${T_LABELS}")
    return()
  endif()
  list(JOIN T_NATIVE_ONLY ":" native_filter)
  vh_discover_tests(${T_NAME} ${T_NAME}_TESTS "-${native_filter}" "${T_LABELS}")
  if(NOT CMAKE_CROSSCOMPILING)
    vh_discover_tests(${T_NAME} ${T_NAME}_NATIVE_ONLY_TESTS "${native_filter}" "${T_LABELS};native-only")
  endif()
endfunction()

# vh_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# The default label is "unit"; end-to-end tests pass LABELS e2e.
#
# A cross build runs its tests under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR),
# which neither starts the foreign programs a test spawns nor emulates kernel
# features such as fanotify, namespaces or BPF. Tests labelled e2e, native-only or
# sandbox are therefore compiled in every build (so they stay warning-free on every
# architecture) but registered with CTest in the native build only.
set(VH_NATIVE_ONLY_LABELS e2e native-only sandbox)

function(vh_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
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
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "VH_BUILD_DIR=${PROJECT_BINARY_DIR};VH_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

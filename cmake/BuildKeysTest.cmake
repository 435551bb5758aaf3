# The test of the build for the installation-supplied keys: configure a throwaway
# build with a store-key file, build the object that holds the key, change the file,
# build again, and check that the new key (and only it) is compiled in and that the
# files holding it are readable by their owner only.
# cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch> [-DLAUNCHER=ccache] -P BuildKeysTest.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(build "${WORK_DIR}/build")
set(key_file "${WORK_DIR}/store.key")
set(object "agent/CMakeFiles/vhagent_crypto.dir/__/generated/build_keys_values.cpp.o")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
endfunction()

# Fails unless <file> holds the text (as raw bytes) exactly when <expected> is true.
function(expect_bytes file text expected)
  file(READ "${build}/${file}" content HEX)
  string(HEX "${text}" needle)
  string(FIND "${content}" "${needle}" at)
  if(expected AND at EQUAL -1)
    message(FATAL_ERROR "${file} does not hold the key ${text}")
  elseif(NOT expected AND NOT at EQUAL -1)
    message(FATAL_ERROR "${file} still holds the old key ${text}")
  endif()
endfunction()

function(expect_owner_only file)
  execute_process(COMMAND stat -c %a "${build}/${file}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT mode STREQUAL "600")
    message(FATAL_ERROR "${file} has mode ${mode}, expected 600")
  endif()
endfunction()

# Two 32-byte keys of printable bytes, so that they can be searched for as text.
set(first_key "first-store-key-0123456789abcdef")
set(second_key "second-store-key-123456789abcdef")

file(WRITE "${key_file}" "${first_key}")
set(configure_args -S "${SOURCE_DIR}" -B "${build}" -G Ninja -DVH_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug
    "-DVH_STORE_KEY_FILE=${key_file}")
if(LAUNCHER)
  list(APPEND configure_args "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
endif()
run(${CMAKE_COMMAND} ${configure_args})
run(ninja -C "${build}" "${object}")
expect_bytes("${object}" "${first_key}" TRUE)
expect_owner_only(generated/build_keys_values.cpp)
expect_owner_only(generated/store_key.hex)

# Nothing but the key file changes: the next build must notice it on its own.
file(WRITE "${key_file}" "${second_key}")
run(ninja -C "${build}" "${object}")
expect_bytes("${object}" "${second_key}" TRUE)
expect_bytes("${object}" "${first_key}" FALSE)
file(READ "${build}/generated/store_key.hex" hex)
string(HEX "${second_key}" second_hex)
if(NOT hex STREQUAL "${second_hex}\n")
  message(FATAL_ERROR "generated/store_key.hex holds ${hex}, expected the new key")
endif()
expect_owner_only(generated/build_keys_values.cpp)
file(REMOVE_RECURSE "${WORK_DIR}")

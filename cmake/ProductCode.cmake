# vh_product_code(<folders...>): the product's own targets below <folders> (its static
# libraries and programs) are unity builds: CMake compiles all sources of a target as
# one translation unit, which cuts the product's compile time: the headers and the
# templates they instantiate are compiled and optimised once a target, not once a file
# or batch. Names at file scope (anonymous namespaces, static functions) must
# therefore differ between the files of one library; a file that cannot is listed
# with SKIP_UNITY_BUILD_INCLUSION.
# Test code is a unity build of its own (vh_test_code marks it); shared libraries (the
# stand-ins of the maker's libraries) are left as they are.
function(vh_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vh_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# vh_product_targets(<out> <type regex> <folders...>): the product's own targets below
# <folders> whose TYPE matches <type regex>, test code left out.
function(vh_product_targets out types)
  set(found "")
  foreach(dir ${ARGN})
    vh_collect_targets(${dir} targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(test_code ${target} VH_TEST_CODE)
      if(NOT test_code AND type MATCHES "${types}")
        list(APPEND found ${target})
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vh_product_code)
  vh_product_targets(targets "^(STATIC_LIBRARY|EXECUTABLE)$" ${ARGN})
  foreach(target IN LISTS targets)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endforeach()
endfunction()

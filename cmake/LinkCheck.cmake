# vh_link_check(<folders...>): each of the product's static libraries below <folders>
# linked whole into a program of its own, with only the libraries it links itself.
# The programs and the tests link everything, so there a use of a library that a
# library does not link (a layer edge its target_link_libraries lacks) goes unseen;
# here it fails the build with the undefined names. The programs are never run.
function(vh_link_check)
  set(main ${PROJECT_BINARY_DIR}/link_check_main.cpp)
  file(WRITE ${main} "int main() { return 0; }\n")
  vh_product_targets(libraries "^STATIC_LIBRARY$" ${ARGN})
  foreach(target IN LISTS libraries)
    add_executable(link_check_${target} ${main})
    target_link_libraries(link_check_${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
    set_target_properties(link_check_${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/link_check)
  endforeach()
endfunction()

# One static library per layer, from every source file of its folder.
#
# Engine classes enter the class registry from static initialisers in their
# own units. A plain static library would let the linker drop a unit that no
# code names (a class only ever created by name while reading a file), and
# loading would then silently answer null. So every layer is consumed through
# an INTERFACE target Zelk::<name> that links the archive whole.
function(zelk_layer name dir)
  cmake_parse_arguments(L "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  file(GLOB _hdrs CONFIGURE_DEPENDS ${dir}/*.h)
  add_library(zelk_${name}_a STATIC ${_srcs} ${_hdrs})
  target_include_directories(zelk_${name}_a PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zelk_${name}_a PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  add_library(zelk_${name} INTERFACE)
  target_link_libraries(zelk_${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zelk_${name}_a>")
  add_library(Zelk::${name} ALIAS zelk_${name})
endfunction()

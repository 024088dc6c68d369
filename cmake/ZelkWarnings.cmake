# Warnings as errors on every target built from sources in a folder and the
# folders below it; the top level applies it to what ships, so tests,
# benchmarks and fuzz targets keep warnings as warnings.
function(zelk_warnings_are_errors dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY" AND NOT _type STREQUAL "UTILITY")
      target_compile_options(${_t} PRIVATE -Werror)
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    zelk_warnings_are_errors(${_sub})
  endforeach()
endfunction()

# Windows: each program gets the application manifest (resources/windows/klt50-programmer.manifest:
# the UTF-8 code page, common controls 6) and its version information, compiled in as resources.
# Called by the program's own CMakeLists.txt; nothing elsewhere.
function(klt50_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(KLT50_TARGET ${target})
  set(KLT50_DESCRIPTION "${description}")
  set(KLT50_MANIFEST ${PROJECT_SOURCE_DIR}/resources/windows/klt50-programmer.manifest)
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
  set_property(SOURCE ${_rc} APPEND PROPERTY OBJECT_DEPENDS ${KLT50_MANIFEST})
endfunction()

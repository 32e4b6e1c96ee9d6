# Reads LICENSE, the one place that says under which licence the project is and whose it is, for
# the package's copyright file and the AppStream metadata:
#   KLT50_LICENSE_SPDX        its SPDX name (AppStream)
#   KLT50_LICENSE_DEBIAN      its name in Debian's copyright format
#   KLT50_COPYRIGHT_YEARS     and KLT50_COPYRIGHT_HOLDER, from "Copyright (c) YEARS HOLDER"
#   KLT50_LICENSE_PARAGRAPHS  the text under the copyright line, laid out as the body of a
#                             copyright file's License field (lines indented, " ." between
#                             paragraphs)
set(_license_file ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_license_file})
file(READ ${_license_file} _license)

if(NOT _license MATCHES "^([^\n]*)\n\nCopyright \\(c\\) ([0-9][0-9, -]*[0-9]) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: expected a title line, then \"Copyright (c) YEARS HOLDER\", then "
                      "the terms")
endif()
set(_title "${CMAKE_MATCH_1}")
set(KLT50_COPYRIGHT_YEARS "${CMAKE_MATCH_2}")
set(KLT50_COPYRIGHT_HOLDER "${CMAKE_MATCH_3}")
string(STRIP "${CMAKE_MATCH_4}" _terms)

if(_title STREQUAL "MIT License" AND _terms MATCHES "^Permission is hereby granted, free of charge")
  set(KLT50_LICENSE_SPDX "MIT")
  set(KLT50_LICENSE_DEBIAN "Expat")
else()
  message(FATAL_ERROR "LICENSE: \"${_title}\" is a licence that packaging/license.cmake does not "
                      "know; give it its SPDX name and its name in Debian's copyright format")
endif()

# Lines keep their text; an empty line between paragraphs becomes " .".
string(REPLACE ";" "\\;" _terms "${_terms}")
string(REPLACE "\n" ";" _lines "${_terms}")
set(KLT50_LICENSE_PARAGRAPHS "")
foreach(_line IN LISTS _lines)
  if(_line STREQUAL "")
    string(APPEND KLT50_LICENSE_PARAGRAPHS " .\n")
  else()
    string(APPEND KLT50_LICENSE_PARAGRAPHS " ${_line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" KLT50_LICENSE_PARAGRAPHS "${KLT50_LICENSE_PARAGRAPHS}")

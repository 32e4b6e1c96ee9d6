# The vendor's files (KLT50_VENDOR_DIR): every settings file (*.ini) of the folder, and the firmware
# files they name. A firmware file is named by a "binfile=" line in the [KLT50] section, read as
# the program reads it (names and keys as written, the value up to the end of the line, the last
# such line of a file wins). Other files of the folder, plain images for instance, are not
# installed. Sets KLT50_VENDOR_FILES (full paths), empty without a vendor folder.
set(KLT50_VENDOR_FILES "")
if(NOT KLT50_VENDOR_DIR)
  return()
endif()

get_filename_component(_vendor "${KLT50_VENDOR_DIR}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
if(NOT IS_DIRECTORY "${_vendor}")
  message(FATAL_ERROR "KLT50_VENDOR_DIR: ${_vendor} is not a folder")
endif()
file(GLOB _settings_files LIST_DIRECTORIES false "${_vendor}/*.ini")
if(NOT _settings_files)
  message(FATAL_ERROR "KLT50_VENDOR_DIR: ${_vendor} holds no settings file (*.ini)")
endif()
list(SORT _settings_files)
# A settings file added to or taken from the folder: configure again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vendor}")

set(_firmware_names "")
foreach(_settings IN LISTS _settings_files)
  # A change of a settings file may name another firmware file: configure again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_settings}")
  file(READ "${_settings}" _text)
  # One list element per line, semicolons (comments) kept out of the way of the list.
  string(REPLACE ";" "<semicolon>" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_section "")
  set(_binfile "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^\\[([^]\r]*)")
      set(_section "${CMAKE_MATCH_1}")
    elseif(_section STREQUAL "KLT50" AND _line MATCHES "^binfile=([^\r]*)")
      set(_binfile "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(_binfile MATCHES "<semicolon>")
    string(REPLACE "<semicolon>" ";" _binfile "${_binfile}")
    message(FATAL_ERROR "KLT50_VENDOR_DIR: ${_settings} names the firmware file \"${_binfile}\": "
                        "the install rules cannot take a file name with a semicolon")
  endif()
  if(NOT _binfile STREQUAL "")
    list(APPEND _firmware_names "${_binfile}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _firmware_names)
if(NOT _firmware_names)
  message(FATAL_ERROR "KLT50_VENDOR_DIR: no settings file in ${_vendor} names a firmware file "
                      "(a \"binfile=\" line in the [KLT50] section)")
endif()

set(KLT50_VENDOR_FILES ${_settings_files})
foreach(_name IN LISTS _firmware_names)
  # The program looks for the firmware file in its own folder: a name with a folder in it would
  # be installed somewhere the program does not look.
  if(_name MATCHES "/")
    message(FATAL_ERROR "KLT50_VENDOR_DIR: the settings name the firmware file \"${_name}\": "
                        "give a file name without a folder, of a file in ${_vendor}")
  endif()
  if(NOT EXISTS "${_vendor}/${_name}" OR IS_DIRECTORY "${_vendor}/${_name}")
    message(FATAL_ERROR "KLT50_VENDOR_DIR: the settings name the firmware file \"${_name}\", "
                        "which is not a file in ${_vendor}")
  endif()
  list(APPEND KLT50_VENDOR_FILES "${_vendor}/${_name}")
endforeach()

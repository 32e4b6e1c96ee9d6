# GoogleTest and GoogleMock for a cross build, from the sources Debian's `googletest` package
# installs in /usr/src/googletest (the Linux libraries of libgtest-dev cannot link into a Windows
# program). Their headers are system headers here, so that our warnings are not applied to them.
set(KLT50_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, for cross builds")
if(NOT EXISTS ${KLT50_GOOGLETEST_SOURCE}/CMakeLists.txt)
  return()
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${KLT50_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(_library gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${_library})  # GoogleTest 1.11 and later make these themselves
    add_library(GTest::${_library} ALIAS ${_library})
  endif()
endforeach()
file(STRINGS ${KLT50_GOOGLETEST_SOURCE}/CMakeLists.txt _version REGEX "GOOGLETEST_VERSION [0-9.]+")
string(REGEX MATCH "[0-9.]+" GTest_VERSION "${_version}")
set(GTest_FOUND TRUE)

# Building the program as a web page with Debian's emscripten (clang 14, libc++ 13): Debian's own
# toolchain file, with node as what runs the build's test programs. Node is started without its
# fetch (emcc's loader would take the .wasm beside a program for a URL to fetch, and fail), and the
# link step finds the JavaScript modules emcc's optimiser needs where Debian installs them
# (/usr/share/nodejs), which a node from elsewhere does not search.
set(CMAKE_CROSSCOMPILING_EMULATOR node --no-experimental-fetch)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)

// What the POSIX parts (system_posix.cpp) leave to the system, in a web page. The program ends
// with its status handed to the page; the terminal's input and the blocking wake signal do not
// exist here (the web clock waits by handing the thread to the browser).
#include <cstdio>
#include <cstdlib>

#include "host/system.h"

namespace host {
namespace {

// Where the page puts the application folder in the program's file system: main.ui, the settings
// files and the vendor's firmware, beside a program file that is not there.
constexpr const char* kProgramFile = "/app/klt50-programmer";

}  // namespace

// emscripten's exit neither flushes the streams nor runs the program's destructors while the page
// keeps the runtime alive: the streams are flushed first, so that the page has every line. The
// page learns the status from the exit (web/page.js).
void end_process(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

std::string program_file() {
  return kProgramFile;
}

}  // namespace host

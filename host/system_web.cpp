// What the POSIX parts (system_posix.cpp) leave to the system, in a web page. The program ends
// with its status handed to the page; the terminal's input and the blocking wake signal do not
// exist here (the web clock waits by handing the thread to the browser).
#include <cstdio>
#include <cstdlib>

#include "host/system.h"

namespace host {

// emscripten's exit neither flushes the streams nor runs the program's destructors while the page
// keeps the runtime alive: the streams are flushed first, so that the page has every line. The
// page learns the status from the exit (web/page.js).
void end_process(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace host

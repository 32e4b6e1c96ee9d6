// The program's entry: where the application lives, its title, and the run.
#include <string>

#include "app/macmain.h"
#include "app/main.h"
#include "host/platform.h"
#include "platform/maclib.h"

int main(int argc, char** argv) {
  auto platform = host::start_platform(argc, argv);

  const std::string program = host::program_file();
  set_app_path_from_program(program.c_str());
  copy_text(app_title, sizeof app_title, kProgramTitle);

  RunApplication();
  return 0;
}

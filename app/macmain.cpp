// The program's entry: its options, where the application lives, its title, and the run.
#include <cstdio>
#include <string>
#include <vector>

#include "app/macmain.h"
#include "app/main.h"
#include "app/options.h"
#include "app/program.h"
#include "host/platform.h"
#include "host/system.h"
#include "platform/maclib.h"

int main(int argc, char** argv) {
  // The arguments as UTF-8, without the program's name; from here on a closed output no longer
  // ends the program.
  std::vector<std::string> arguments = host::start_process(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());

  ProgramOptions options;
  std::string error;
  if (!ParseOptions(arguments, options, error)) {
    std::fprintf(stderr, "klt50-programmer: %s\n\n%s", error.c_str(), UsageText().c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitUpdated;
  }
  if (options.version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitUpdated;
  }

  // The settings and the firmware are looked up in the program's folder, and nowhere else: a
  // folder whose path cannot be held cannot be used, and nothing is opened or sent.
  const std::string program = host::program_file();
  if (!set_app_path_from_program(program.c_str())) {
    std::fprintf(stderr,
                 "klt50-programmer: cannot run from %s: the path of the program's folder must fit "
                 "in %zu bytes with its \"%c\"\n",
                 program.empty() ? "a folder it cannot name" : program.c_str(), kTextBufferSize - 1,
                 host::preferred_separator());
    return kExitFailed;
  }
  copy_text(app_title, sizeof app_title, kProgramTitle);

  host::PlatformOptions platform_options;
  platform_options.terminal = options.terminal || options.list;
  platform_options.answer_first = options.yes;
  int status = kExitFailed;
  {
    const auto platform = host::start_platform(argc, argv, platform_options);
    status = ProgramMain(options);
  }  // the interface and the MIDI services closed
  host::end_process(status);
}

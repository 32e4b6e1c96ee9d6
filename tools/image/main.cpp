// klt50-image: see image_tool.h.
#include <iostream>
#include <string>
#include <vector>

#include "host/system.h"
#include "image_tool.h"

int main(int argc, char** argv) {
  // The arguments as UTF-8 (on Windows from the wide command line), without the program's name.
  std::vector<std::string> args = host::start_process(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return image_tool::RunImageTool(args, std::cout, std::cerr);
}

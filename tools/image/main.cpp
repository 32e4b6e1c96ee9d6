// klt50-image: see image_tool.h.
#include <iostream>
#include <string>
#include <vector>

#include "image_tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return image_tool::RunImageTool(args, std::cout, std::cerr);
}

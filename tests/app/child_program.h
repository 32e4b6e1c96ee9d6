// The program itself run as a child process with a command line, for what only the real program
// shows: its exit status and what it writes on standard error before anything else.
#pragma once

#include <string>
#include <vector>

// What the program did with a command line: its exit status (-1 when it did not exit, as when it
// was still running after kProgramSeconds) and what it wrote on standard error.
struct ProgramRun {
  int status;
  std::string error_output;
};

constexpr unsigned kProgramSeconds = 10;

// Runs KLT50_PROGRAMMER_PATH with `arguments`, nothing on its input, its output dropped.
ProgramRun run_program(const std::vector<std::string>& arguments);

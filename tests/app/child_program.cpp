// See child_program.h: fork and exec on POSIX, CreateProcessW on Windows (under wine in the test
// command). Kept apart from the tests that include the platform layer, whose Win32-named
// declarations cannot share a translation unit with <windows.h>.
#include "tests/app/child_program.h"

#ifdef _WIN32
#include <windows.h>

#include "host/wide_text.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef KLT50_PROGRAMMER_PATH
#error "KLT50_PROGRAMMER_PATH is given by the build"
#endif

#ifdef _WIN32

namespace {

// One argument as the C runtime splits a command line: quoted, backslashes before a quote doubled.
std::wstring quoted(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& arguments) {
  std::wstring command = quoted(host::widen(KLT50_PROGRAMMER_PATH));
  for (const std::string& argument : arguments) command += L" " + quoted(host::widen(argument));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {-1, "no pipe"};
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = null;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  // No console of its own: one made for it would hold the pipe's write end open.
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(write_end);
  CloseHandle(null);
  ProgramRun run{-1, started ? "" : "not started"};
  if (!started) {
    CloseHandle(read_end);
    return run;
  }
  // What the pipe holds, read as it comes, until the program has ended (or the bound is up); then
  // what is left. The end of the pipe is not waited for: another process may hold its write end.
  constexpr DWORD kMsPerSecond = 1000;
  constexpr DWORD kPollMs = 10;
  const auto drain = [&] {
    char buffer[4096];
    DWORD available = 0;
    DWORD got = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      run.error_output.append(buffer, got);
    }
  };
  bool ended = false;
  for (DWORD waited = 0; !ended && waited < kProgramSeconds * kMsPerSecond; waited += kPollMs) {
    ended = WaitForSingleObject(process.hProcess, kPollMs) == WAIT_OBJECT_0;
    drain();
  }
  DWORD status = 0;
  if (ended && GetExitCodeProcess(process.hProcess, &status)) {
    run.status = static_cast<int>(status);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(read_end);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The console's line ends, as the C runtime writes them in text mode.
  std::string text;
  for (std::size_t i = 0; i < run.error_output.size(); ++i) {
    if (run.error_output[i] == '\r' && i + 1 < run.error_output.size() &&
        run.error_output[i + 1] == '\n') {
      continue;
    }
    text += run.error_output[i];
  }
  run.error_output = text;
  return run;
}

#else

ProgramRun run_program(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{KLT50_PROGRAMMER_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return {-1, "no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing to read, nothing shown; ended by SIGALRM if it is still running after the bound.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(error_pipe[1], STDERR_FILENO);
    ::alarm(kProgramSeconds);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(error_pipe[1]);
  ProgramRun run{-1, ""};
  char buffer[4096];
  for (ssize_t got; (got = ::read(error_pipe[0], buffer, sizeof buffer)) > 0;) {
    run.error_output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(error_pipe[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

#endif

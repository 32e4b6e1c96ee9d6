// What the portable layers need from the operating system, with one implementation per system
// (system_posix.cpp with system_linux.cpp; system_windows.cpp; in a web page system_posix.cpp with
// system_web.cpp): the process's start and its arguments, files named by UTF-8 paths and always
// opened in binary, path separators, the console, and the signal the steady clock sleeps on. A
// page has neither the terminal's InputWatch nor the WakeSignal: it may never block, and its clock
// waits by handing the thread to the browser (host/clock/web_clock.h). Nothing above the host
// layer includes a system header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// ---- The process ----

// Prepares the process, before anything else runs, and returns its command line as UTF-8
// (argv[0] first). Linux: a closed output no longer ends the program (SIGPIPE is ignored), so that
// an update is never cut off half-way; the arguments are argv as given. Windows: the arguments
// come from the wide command line, and the console reads and writes UTF-8 (its code pages are put
// back at exit) and understands the escape codes the terminal interface draws with.
std::vector<std::string> start_process(int argc, char** argv);

// Ends the process with `status` once the program is done: every output stream flushed, the
// console as it was. Linux: std::exit. Windows: the process is terminated rather than exited, so
// that no library's process-detach code runs after ours: under wine, the ALSA MIDI driver's crashes
// (SIGSEGV, status 139) once any MIDI device was opened, even by a program that closed it, and
// the program's own status would be lost. A web page: the streams flushed (emscripten's exit does
// not while the page keeps the program's instance), then exit, which hands the status to the page.
[[noreturn]] void end_process(int status);

// The running program's own file as UTF-8, as the system names it (Linux: /proc/self/exe;
// Windows: GetModuleFileNameW, in a buffer that grows up to the longest path Windows has); empty
// when it cannot be read.
std::string program_file();

// The running program's short name ("klt50-programmer"), for messages.
std::string program_name();

// ---- Files: paths are UTF-8; every file is opened in binary, so no byte is folded or ends a read
// early (0x1A, CR LF) ----

// Opens a file for reading, or creates (or empties) it for writing. Null, with errno set, when it
// cannot.
std::FILE* open_file(const char* utf8_path, bool write);

// A file opened for reading when it is a regular file.
struct RegularFile {
  std::FILE* file = nullptr;  // null when not opened
  bool regular = true;  // false: the path names something else (a directory, a FIFO, a device)
  int error = 0;        // the errno value of an open that failed
};
// Opens `utf8_path` for reading when it names a regular file, without blocking on anything else (a
// FIFO with no writer, a device).
RegularFile open_regular_file(const char* utf8_path);
// The size in bytes of an open file; -1 when it cannot be had.
std::int64_t file_size(std::FILE* file);
// Whether anything exists at `utf8_path`.
bool file_exists(const char* utf8_path);
// Moves the file `from` to `to`, replacing a file that is there. False, with errno set, when it
// cannot.
bool replace_file(const char* from_utf8, const char* to_utf8);
// Removes the file `utf8_path`; false when it cannot.
bool remove_file(const char* utf8_path);

// ---- Paths ----

// The separator the system writes between folders ('/' or '\\').
char preferred_separator();
// Whether `c` separates folders ('/' everywhere, '\\' too on Windows).
bool is_path_separator(char c);
// Whether `path` is absolute or names a place of its own (Windows: a drive letter, "C:name"
// included, or a leading separator).
bool is_absolute_path(std::string_view path);

// ---- The console ----

// Whether `stream` is an interactive console or terminal: for an output, one on which a line can be
// drawn over with "\r" and the escape code that clears to the end of the line.
bool is_terminal(std::FILE* stream);
// The width of the console or terminal behind `stream` in columns; 0 when unknown.
int terminal_columns(std::FILE* stream);

// The input of a terminal interface, read past stdio's buffer, with a wait that another thread can
// end: a terminal, a console, a pipe or a file.
class InputWatch {
 public:
  explicit InputWatch(std::FILE* input);
  ~InputWatch();
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  enum class Ready { kInput, kWoken, kTimeout };
  // Waits up to `ms` milliseconds (negative: without end) until the input can be read without
  // blocking (a line is there, or the input ended) or wake() is called. A wake that came before
  // the call ends it at once; a wait takes every wake before it.
  Ready wait(int ms);
  // Reads up to `size` bytes of what the input holds; 0 at its end, negative on an error.
  long read(char* buffer, std::size_t size);
  // Any thread, never blocking: ends the wait under way, or the next one.
  void wake();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

// ---- The wake signal ----

// A signal that any thread may post, never blocking or allocating, and one thread waits for. Posts
// that no one waited for yet end the next wait at once; a wait takes them all.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void post();
  // Waits at most `ms` milliseconds for a post; returns whether one came.
  bool wait(std::uint32_t ms);

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace host

// The operating system on Windows (Win32 and the C runtime): see system.h. Paths are UTF-8 inside
// the program and UTF-16 at the Windows API, so a folder or file of any name works whatever the
// system's ANSI code page.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "host/system.h"
#include "host/system_windows.h"
#include "host/wide_text.h"

namespace host {
namespace {

constexpr UINT kNoCodePage = 0;
constexpr std::string_view kExecutableSuffix = ".exe";

// The console's code pages as they were before start_process, put back at exit: a console is
// shared with the shell that started the program.
UINT saved_input_code_page = kNoCodePage;
UINT saved_output_code_page = kNoCodePage;

void restore_code_pages() {
  if (saved_input_code_page != kNoCodePage) SetConsoleCP(saved_input_code_page);
  if (saved_output_code_page != kNoCodePage) SetConsoleOutputCP(saved_output_code_page);
  saved_input_code_page = saved_output_code_page = kNoCodePage;
}

HANDLE handle_of(std::FILE* stream) {
  if (stream == nullptr) return INVALID_HANDLE_VALUE;
  const int fd = _fileno(stream);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Lets a console output draw over a line with the escape codes of a terminal; false when this
// console cannot (before Windows 10).
void enable_escape_codes(DWORD which) {
  const HANDLE output = GetStdHandle(which);
  DWORD mode = 0;
  if (output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode)) return;
  SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

}  // namespace

std::vector<std::string> start_process(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
    LocalFree(wide);
  } else {
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
      arguments.emplace_back(argv[i]);
    }
  }
  saved_input_code_page = GetConsoleCP();
  saved_output_code_page = GetConsoleOutputCP();
  if (saved_output_code_page != kNoCodePage) {
    SetConsoleCP(CP_UTF8);
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restore_code_pages);
  }
  enable_escape_codes(STD_OUTPUT_HANDLE);
  enable_escape_codes(STD_ERROR_HANDLE);
  return arguments;
}

void end_process(int status) {
  std::fflush(nullptr);
  restore_code_pages();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached
}

std::string read_sized_name(const std::function<std::size_t(wchar_t*, std::size_t)>& fill) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const std::size_t length = fill(name.data(), name.size());
    if (length == 0) return {};
    if (length < name.size()) return narrow(std::wstring_view(name.data(), length));
    if (name.size() == kLongestWindowsPath) return {};
    name.resize(std::min(name.size() * 2, kLongestWindowsPath));
  }
}

std::string program_file() {
  return read_sized_name([](wchar_t* buffer, std::size_t size) -> std::size_t {
    return GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(size));
  });
}

std::string program_name() {
  std::string name = program_file();
  const std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  if (name.size() > kExecutableSuffix.size() &&
      std::equal(kExecutableSuffix.begin(), kExecutableSuffix.end(),
                 name.end() - static_cast<std::ptrdiff_t>(kExecutableSuffix.size()),
                 [&lower](char a, char b) { return lower(a) == lower(b); })) {
    name.resize(name.size() - kExecutableSuffix.size());
  }
  return name;
}

std::FILE* open_file(const char* utf8_path, bool write) {
  std::wstring wide;
  if (utf8_path == nullptr || !widen(utf8_path, wide) || wide.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return _wfopen(wide.c_str(), write ? L"wb" : L"rb");
}

RegularFile open_regular_file(const char* utf8_path) {
  RegularFile opened;
  std::wstring wide;
  if (utf8_path == nullptr || !widen(utf8_path, wide) || wide.empty()) {
    opened.error = ENOENT;
    return opened;
  }
  // A folder cannot be opened as a file at all; say what it is rather than "permission denied".
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    opened.regular = false;
    return opened;
  }
  // Opening a pipe or a device never waits here; what it is shows once it is open.
  const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    opened.error = errno;
    return opened;
  }
  struct _stat64 status {};
  if (_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    opened.regular = false;
    return opened;
  }
  opened.file = _fdopen(fd, "rb");
  if (opened.file == nullptr) {
    opened.error = errno;
    _close(fd);
  }
  return opened;
}

std::int64_t file_size(std::FILE* file) {
  if (file == nullptr) return -1;
  return _filelengthi64(_fileno(file));
}

bool file_exists(const char* utf8_path) {
  std::wstring wide;
  if (utf8_path == nullptr || !widen(utf8_path, wide) || wide.empty()) return false;
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool replace_file(const char* from_utf8, const char* to_utf8) {
  std::wstring from;
  std::wstring to;
  if (!widen(from_utf8, from) || !widen(to_utf8, to)) {
    errno = ENOENT;
    return false;
  }
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = errno_of(GetLastError());
  return false;
}

bool remove_file(const char* utf8_path) {
  std::wstring wide;
  return widen(utf8_path, wide) && DeleteFileW(wide.c_str()) != 0;
}

char preferred_separator() {
  return '\\';
}

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_absolute_path(std::string_view path) {
  if (path.empty()) return false;
  if (is_path_separator(path.front())) return true;
  // "C:\name" and "C:name", which names a place on another drive.
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
         path[1] == ':';
}

bool is_terminal(std::FILE* stream) {
  const HANDLE handle = handle_of(stream);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const bool output = GetConsoleScreenBufferInfo(handle, &info) != 0;
  return !output || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminal_columns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// A console, a pipe and a file each say in their own way that a read would not block: a console
// when a whole line (its Enter) is among its input records, a pipe when it holds bytes or its
// writer has gone, a file always. An auto-reset event stands for wake(). A console whose records
// hold no Enter yet, and a pipe, which cannot be waited on, are looked at every kInputPollMs.
constexpr DWORD kInputPollMs = 10;
constexpr std::size_t kConsoleRecordsLooked = 256;

struct InputWatch::Native {
  enum class Kind { kConsole, kPipe, kFile };
  HANDLE input = INVALID_HANDLE_VALUE;
  Kind kind = Kind::kFile;
  HANDLE wake = nullptr;
  // The rest of a console line read whole: a console hands out a line at a time, and what it has
  // handed out shows no more among its records.
  std::string pending;
};

namespace {

constexpr std::size_t kConsoleLineBytes = 1024;

// Whether the console's input records hold a pressed Enter, and whether they hold any record.
bool console_line_waiting(HANDLE console, bool& any) {
  DWORD count = 0;
  any = GetNumberOfConsoleInputEvents(console, &count) && count > 0;
  if (!any) return false;
  INPUT_RECORD records[kConsoleRecordsLooked];
  DWORD read = 0;
  if (!PeekConsoleInputW(console, records, kConsoleRecordsLooked, &read)) return false;
  for (DWORD i = 0; i < read; ++i) {
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    if (records[i].EventType == KEY_EVENT && key.bKeyDown && key.wVirtualKeyCode == VK_RETURN) {
      return true;
    }
  }
  return false;
}

}  // namespace

InputWatch::InputWatch(std::FILE* input) : native_(std::make_unique<Native>()) {
  native_->input = handle_of(input);
  native_->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD mode = 0;
  switch (GetFileType(native_->input)) {
    case FILE_TYPE_CHAR:
      native_->kind =
          GetConsoleMode(native_->input, &mode) ? Native::Kind::kConsole : Native::Kind::kFile;
      break;
    case FILE_TYPE_PIPE:
      native_->kind = Native::Kind::kPipe;
      break;
    default:
      native_->kind = Native::Kind::kFile;
      break;
  }
}

InputWatch::~InputWatch() {
  if (native_->wake != nullptr) CloseHandle(native_->wake);
}

InputWatch::Ready InputWatch::wait(int ms) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (!native_->pending.empty()) return Ready::kInput;
    if (native_->wake != nullptr && WaitForSingleObject(native_->wake, 0) == WAIT_OBJECT_0) {
      return Ready::kWoken;
    }
    bool poll = false;
    switch (native_->kind) {
      case Native::Kind::kFile:
        return Ready::kInput;
      case Native::Kind::kPipe: {
        DWORD available = 0;
        // A pipe whose writer has gone fails here; the read then says that the input ended.
        if (!PeekNamedPipe(native_->input, nullptr, 0, nullptr, &available, nullptr) ||
            available > 0) {
          return Ready::kInput;
        }
        poll = true;
        break;
      }
      case Native::Kind::kConsole: {
        bool any = false;
        if (console_line_waiting(native_->input, any)) return Ready::kInput;
        poll = any;  // records without an Enter keep the console signalled
        break;
      }
    }
    const ULONGLONG waited = GetTickCount64() - start;
    if (ms >= 0 && waited >= static_cast<ULONGLONG>(ms)) return Ready::kTimeout;
    DWORD step = ms < 0 ? INFINITE : static_cast<DWORD>(static_cast<ULONGLONG>(ms) - waited);
    if (poll) step = std::min(step, kInputPollMs);
    const HANDLE handles[2] = {native_->wake, native_->input};
    const DWORD watched = native_->kind == Native::Kind::kConsole && !poll ? 2 : 1;
    if (native_->wake == nullptr) {
      Sleep(std::min(step, kInputPollMs));
    } else if (WaitForMultipleObjects(watched, handles, FALSE, step) == WAIT_OBJECT_0) {
      return Ready::kWoken;
    }
  }
}

long InputWatch::read(char* buffer, std::size_t size) {
  if (native_->kind == Native::Kind::kConsole && native_->pending.empty()) {
    char line[kConsoleLineBytes];
    DWORD got = 0;
    if (!ReadFile(native_->input, line, sizeof line, &got, nullptr)) return -1;
    native_->pending.assign(line, got);
    if (got == 0) return 0;
  }
  if (!native_->pending.empty()) {
    const std::size_t count = std::min(size, native_->pending.size());
    native_->pending.copy(buffer, count);
    native_->pending.erase(0, count);
    return static_cast<long>(count);
  }
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  if (ReadFile(native_->input, buffer, wanted, &got, nullptr)) return static_cast<long>(got);
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

void InputWatch::wake() {
  if (native_->wake != nullptr) SetEvent(native_->wake);
}

// An auto-reset event: SetEvent never blocks, and a wait that sees it signalled takes every set
// before it at once.
struct WakeSignal::Native {
  HANDLE event = nullptr;
};

WakeSignal::WakeSignal() : native_(std::make_unique<Native>()) {
  native_->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

WakeSignal::~WakeSignal() {
  if (native_->event != nullptr) CloseHandle(native_->event);
}

void WakeSignal::post() {
  SetEvent(native_->event);
}

bool WakeSignal::wait(std::uint32_t ms) {
  if (native_->event == nullptr) {  // no event to be woken by: the time passes all the same
    Sleep(ms);
    return false;
  }
  return WaitForSingleObject(native_->event, ms) == WAIT_OBJECT_0;
}

}  // namespace host

// klt50-win32-snapshots: pictures of what a Windows user sees, for the documentation. Runs the real
// program (RunApplication) on the Win32 interface against the virtual KLT50, in a folder set up as
// a vendor ships it, and saves each alert and the progress window at 40% as PNG files. A thread of
// its own watches the screen: it saves each message box and presses its default button, and saves
// the progress window once its bar has reached 40%. The pictures are taken from the screen, so the
// program runs on a display (scripts/screenshots runs it under wine on Xvfb).
//
// Usage: klt50-win32-snapshots OUTPUT_DIRECTORY
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/host.h"
#include "host/midi/virtual/virtual_midi.h"
#include "host/ui/win32_ui.h"
#include "tests/windows/snapshot_program.h"
#include "tools/emulator/virtual_klt50.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kWatchIntervalMs = 10;
constexpr DWORD kPaintSettleMs = 300;  // a window just shown draws itself meanwhile
constexpr int kProgressShotPercent = 40;
// Replies a little late, so that the bar moves slowly enough to be caught near 40%.
constexpr std::uint32_t kReplyDelayMs = 10;
constexpr std::size_t kFirmwareFileSize = 65536;  // both hardware images
constexpr const wchar_t* kMessageBoxClass = L"#32770";
constexpr const wchar_t* kProgressWindowClass = L"KLT50ProgressWindow";
const std::vector<std::wstring> kAlertFiles = {L"alert-close-applications.png",
                                               L"alert-confirm-update.png", L"alert-success.png"};
constexpr const wchar_t* kProgressFile = L"progress-window.png";

bool make_app_folder(const fs::path& folder) {
  std::vector<char> firmware(kFirmwareFileSize);
  for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<char>(i * 7 + 3);
  const std::string settings =
      "[KLT50]\r\nbinfile=klt50-firmware.bin\r\ntitle=Vexa Firmware Update\r\n";
  std::error_code error;
  fs::copy_file(fs::path(KLT50_RESOURCES_DIR) / "main.ui", folder / "main.ui",
                fs::copy_options::overwrite_existing, error);
  std::ofstream(folder / "klt50-firmware.bin", std::ios::binary)
      .write(firmware.data(), static_cast<std::streamsize>(firmware.size()));
  std::ofstream(folder / "KLT50 Programmer.ini", std::ios::binary) << settings;
  std::ofstream(folder / "Vexa Firmware Update.ini", std::ios::binary) << settings;
  return !error && fs::exists(folder / "Vexa Firmware Update.ini");
}

CLSID png_encoder() {
  UINT count = 0;
  UINT size = 0;
  Gdiplus::GetImageEncodersSize(&count, &size);
  std::vector<unsigned char> buffer(size);
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  Gdiplus::GetImageEncoders(count, size, encoders);
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring(encoders[i].MimeType) == L"image/png") return encoders[i].Clsid;
  }
  return CLSID{};
}

// The window as the screen shows it, frame included.
bool save_window(HWND window, const fs::path& path) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(kPaintSettleMs);
  RECT rect{};
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT);
  SelectObject(memory, previous);
  bool saved = false;
  {
    Gdiplus::Bitmap image(bitmap, nullptr);
    const CLSID encoder = png_encoder();
    saved = image.Save(path.wstring().c_str(), &encoder, nullptr) == Gdiplus::Ok;
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  std::printf("%s %s\n", saved ? "saved" : "could not save", path.string().c_str());
  return saved;
}

BOOL CALLBACK find_message_box(HWND window, LPARAM found) {
  wchar_t name[16] = {};
  if (GetClassNameW(window, name, 16) > 0 && std::wstring(name) == kMessageBoxClass &&
      IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// Watches the main thread's windows until stopped.
class Photographer {
 public:
  Photographer(fs::path output, DWORD thread)
      : output_(std::move(output)), thread_(thread), watcher_([this] { watch(); }) {}
  ~Photographer() { stop(); }
  void stop() {
    stop_.store(true);
    if (watcher_.joinable()) watcher_.join();
  }
  bool took_everything() const {
    return progress_taken_ && alerts_ == static_cast<int>(kAlertFiles.size()) && saved_all_;
  }

 private:
  void watch() {
    HWND last_box = nullptr;
    while (!stop_.load()) {
      Sleep(kWatchIntervalMs);
      HWND box = nullptr;
      EnumThreadWindows(thread_, find_message_box, reinterpret_cast<LPARAM>(&box));
      if (box != nullptr && box != last_box) {
        last_box = box;
        const std::wstring name = alerts_ < static_cast<int>(kAlertFiles.size())
                                      ? kAlertFiles[static_cast<std::size_t>(alerts_)]
                                      : L"alert-" + std::to_wstring(alerts_ + 1) + L".png";
        ++alerts_;
        saved_all_ = save_window(box, output_ / name) && saved_all_;
        const LRESULT default_id = SendMessageW(box, DM_GETDEFID, 0, 0);
        const WORD button = HIWORD(default_id) == DC_HASDEFID ? LOWORD(default_id) : IDOK;
        PostMessageW(box, WM_COMMAND, button, 0);
        continue;
      }
      if (progress_taken_) continue;
      HWND window = FindWindowW(kProgressWindowClass, nullptr);
      HWND bar =
          window != nullptr ? FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr) : nullptr;
      if (bar != nullptr && IsWindowVisible(window) &&
          SendMessageW(bar, PBM_GETPOS, 0, 0) >= kProgressShotPercent) {
        progress_taken_ = true;
        saved_all_ = save_window(window, output_ / kProgressFile) && saved_all_;
      }
    }
  }

  fs::path output_;
  DWORD thread_;
  std::atomic<bool> stop_{false};
  int alerts_ = 0;
  bool progress_taken_ = false;
  bool saved_all_ = true;
  std::thread watcher_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: klt50-win32-snapshots OUTPUT_DIRECTORY\n");
    return 2;
  }
  const fs::path output = argv[1];
  const fs::path folder = fs::temp_directory_path() / "klt50-win32-snapshots";
  std::error_code error;
  fs::create_directories(folder, error);
  fs::create_directories(output, error);
  if (!make_app_folder(folder)) {
    std::fprintf(stderr, "klt50-win32-snapshots: cannot set up %s\n", folder.string().c_str());
    return 1;
  }

  Gdiplus::GdiplusStartupInput startup;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartup(&token, &startup, nullptr);
  bool updated = false;
  bool took_everything = false;
  {
    host::SteadyClock clock;
    const auto ui = host::make_win32_ui();
    host::VirtualMidiService midi(clock);
    klt50::DeviceOptions options;
    options.reply_delay_ms = kReplyDelayMs;
    klt50::VirtualKlt50 device(options);
    midi.add_device(device.endpoints());
    host::Installed installed(&clock, ui.get(), &midi);
    auto photographer = std::make_unique<Photographer>(output, GetCurrentThreadId());
    // Each alert is saved before the photographer answers it, so the run ends after the last.
    updated = RunProgramFrom(folder.string() + "\\");
    Photographer& done = *photographer;
    done.stop();
    took_everything = done.took_everything();
  }
  Gdiplus::GdiplusShutdown(token);
  if (!updated || !took_everything) {
    std::fprintf(stderr, "klt50-win32-snapshots: the run %s; not every picture was taken\n",
                 updated ? "worked" : "failed");
    return 1;
  }
  return 0;
}

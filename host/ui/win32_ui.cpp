// The user interface on Win32. Alerts are MessageBoxW boxes. The progress window is built from the
// same interface description as Qt's (read by ui_description.cpp): a window of the description's
// size and title with its labels (STATIC) and progress bars (PROGRESS_CLASSW) stacked within the
// layout's margins. The event loop is the thread's message loop; a wake from another thread sets
// an event that the loop waits on beside the messages.
#include "host/ui/win32_ui.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "host/host.h"
#include "host/system.h"
#include "host/ui/alert_text.h"
#include "host/ui/ui_description.h"
#include "host/wide_text.h"

namespace host {
namespace {

constexpr const wchar_t* kWindowClass = L"KLT50ProgressWindow";
constexpr int kProgressBarHeight = 20;  // pixels, as common controls draw one
constexpr int kLabelExtraHeight = 4;    // pixels beyond the font's own height
constexpr int kMinimumClientWidth = 200;
constexpr const wchar_t* kMessageBoxClass = L"#32770";
// The Cancel button a window gets while a wait offers it: its control ID and size in pixels.
constexpr int kCancelButtonId = 1001;
constexpr int kCancelButtonWidth = 88;
constexpr int kCancelButtonHeight = 26;

struct Window {
  HWND hwnd = nullptr;
  HFONT font = nullptr;
  HWND cancel = nullptr;  // the Cancel button while one is offered
  int client_width = 0;
  int client_height = 0;  // without the Cancel button
  int margin = 0;         // right of the Cancel button and below it
  struct Control {
    UiControl description;
    HWND hwnd = nullptr;
  };
  std::vector<Control> controls;
};

// Keeps the user from closing the progress window: the update cannot be stopped half-way, and it
// closes the window itself when it is done.
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) return 0;
  // The Cancel button asks the program to stop.
  if (message == WM_COMMAND && LOWORD(wparam) == kCancelButtonId && HIWORD(wparam) == BN_CLICKED) {
    request_interrupt();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Finds a message box among a thread's windows.
BOOL CALLBACK find_message_box(HWND hwnd, LPARAM found) {
  wchar_t name[16] = {};
  if (GetClassNameW(hwnd, name, static_cast<int>(std::size(name))) > 0 &&
      std::wstring_view(name) == kMessageBoxClass) {
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
  }
  return TRUE;
}

// The button of a message box that answers it with its escape_answer.
int escape_button(AlertButtons buttons) {
  if (escape_answer(buttons) == 1) return IDOK;
  return buttons == AlertButtons::kYesNo ? IDNO : IDCANCEL;
}

// Sizes the window to a client area of `width` by `height` pixels, centred in the work area.
void place(HWND hwnd, int width, int height) {
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE, 0);
  const LONG frame_width = frame.right - frame.left;
  const LONG frame_height = frame.bottom - frame.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const LONG x = work.left + std::max<LONG>(0, (work.right - work.left - frame_width) / 2);
  const LONG y = work.top + std::max<LONG>(0, (work.bottom - work.top - frame_height) / 2);
  SetWindowPos(hwnd, nullptr, x, y, frame_width, frame_height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The font message boxes use, for the window's labels; null for the system's default.
HFONT message_font() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

int font_height(HWND hwnd, HFONT font) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ previous = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(hwnd, dc);
  return metrics.tmHeight;
}

class Win32Ui final : public UserInterface {
 public:
  Win32Ui() : thread_(GetCurrentThreadId()) {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kWindowClass;
    RegisterClassExW(&window_class);
    wake_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }

  ~Win32Ui() override {
    for (auto& [ref, window] : windows_) destroy(window);
    for (auto& [ref, image] : images_) delete image;
    if (gdiplus_token_ != 0) Gdiplus::GdiplusShutdown(gdiplus_token_);
    if (wake_event_ != nullptr) CloseHandle(wake_event_);
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
  }

  Win32Ui(const Win32Ui&) = delete;
  Win32Ui& operator=(const Win32Ui&) = delete;

  int standard_alert(AlertKind kind, std::string_view headline, std::string_view explanation,
                     AlertButtons buttons) override {
    const Win32Alert alert = win32_alert(kind, headline, explanation, buttons, detail_);
    detail_.clear();
    // Asked to stop: no answer, as if the box had been closed (interrupt closes one on screen).
    if (interrupt_requested()) return escape_answer(buttons);
    escape_.store(escape_button(buttons), std::memory_order_release);
    const int result = MessageBoxW(nullptr, alert.text.c_str(), alert.caption.c_str(), alert.flags);
    return win32_alert_button(result);
  }

  void set_alert_detail(std::string_view utf8_detail) override {
    detail_ = std::string(utf8_detail);
  }

  WindowRef create_window(std::string_view directory, std::string_view file,
                          std::string_view window_name) override {
    std::optional<UiWindow> description = read_ui_window_file(directory, file, window_name);
    if (!description) return 0;

    Window window;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    window.hwnd = CreateWindowExW(0, kWindowClass, widen(description->title).c_str(), style,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window.hwnd == nullptr) return 0;
    // The close box stays, greyed: WM_CLOSE is ignored as well.
    EnableMenuItem(GetSystemMenu(window.hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    window.font = message_font();
    lay_out(window, *description);
    const WindowRef ref = next_ref_++;
    windows_.emplace(ref, std::move(window));
    return ref;
  }

  void set_window_title(WindowRef ref, std::string_view utf8_title) override {
    if (const Window* window = window_of(ref)) {
      SetWindowTextW(window->hwnd, widen(utf8_title).c_str());
    }
  }

  void show_window(WindowRef ref) override {
    if (const Window* window = window_of(ref)) {
      ShowWindow(window->hwnd, SW_SHOWNORMAL);
      SetForegroundWindow(window->hwnd);
      BringWindowToTop(window->hwnd);
      UpdateWindow(window->hwnd);
    }
  }

  void dispose_window(WindowRef ref) override {
    const auto found = windows_.find(ref);
    if (found == windows_.end()) return;
    std::erase_if(controls_, [ref](const auto& entry) { return entry.second.window == ref; });
    destroy(found->second);
    windows_.erase(found);
  }

  ControlRef find_control(WindowRef ref, ControlId id) override {
    const Window* window = window_of(ref);
    if (window == nullptr) return 0;
    for (std::size_t i = 0; i < window->controls.size(); ++i) {
      const std::optional<ControlId>& carried = window->controls[i].description.id;
      if (!carried || carried->signature != id.signature || carried->id != id.id) continue;
      for (const auto& [control, entry] : controls_) {
        if (entry.window == ref && entry.index == i) return control;
      }
      const ControlRef control = next_ref_++;
      controls_.emplace(control, ControlEntry{ref, i});
      return control;
    }
    return 0;
  }

  void set_control_value(ControlRef ref, std::int16_t value) override {
    const Window::Control* control = control_of(ref);
    if (control == nullptr || control->description.kind != UiControl::Kind::kProgressBar) return;
    // The bar's own range limits the value.
    const int low = std::min(control->description.minimum, control->description.maximum);
    const int high = std::max(control->description.minimum, control->description.maximum);
    SendMessageW(control->hwnd, PBM_SETPOS, static_cast<WPARAM>(std::clamp<int>(value, low, high)),
                 0);
  }

  void set_control_text(ControlRef ref, std::string_view utf8_text) override {
    if (const Window::Control* control = control_of(ref)) {
      SetWindowTextW(control->hwnd, widen(utf8_text).c_str());
    }
  }

  void draw_control(ControlRef ref) override {
    if (const Window::Control* control = control_of(ref)) {
      RedrawWindow(control->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
  }

  void run_event_loop(std::uint32_t ms) override {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      dispatch_pending();
      const DWORD left = ms_until(deadline);
      if (left == 0) return;
      MsgWaitForMultipleObjectsEx(0, nullptr, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }

  // Handles messages as they come until the clock is woken or the time is up. A wake from another
  // thread reaches the clock first, then sets the event (wake below) that the wait watches.
  bool run_event_loop_until_woken(std::uint32_t ms) override {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      dispatch_pending();
      if (clock().sleep_until_woken(0)) return true;
      const DWORD left = ms_until(deadline);
      if (left == 0) return false;
      MsgWaitForMultipleObjectsEx(wake_event_ != nullptr ? 1 : 0, &wake_event_, left, QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
    }
  }

  // SetEvent never blocks and allocates nothing.
  void wake() override {
    if (wake_event_ != nullptr) SetEvent(wake_event_);
  }

  // From another thread: the message box on screen, if any, is answered with its escape button
  // (escape_button), as closing it would.
  void interrupt() override {
    HWND box = nullptr;
    EnumThreadWindows(thread_, find_message_box, reinterpret_cast<LPARAM>(&box));
    if (box != nullptr)
      PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(escape_.load(std::memory_order_acquire)),
                   0);
  }

  // A Cancel button under the window's controls, the window grown to hold it.
  void offer_cancel(WindowRef ref, bool offered) override {
    const auto found = windows_.find(ref);
    if (found == windows_.end()) return;
    Window& window = found->second;
    if (offered == (window.cancel != nullptr)) return;
    if (!offered) {
      DestroyWindow(window.cancel);
      window.cancel = nullptr;
      place(window.hwnd, window.client_width, window.client_height);
      return;
    }
    window.cancel =
        CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                        window.client_width - kCancelButtonWidth - window.margin,
                        window.client_height, kCancelButtonWidth, kCancelButtonHeight, window.hwnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCancelButtonId)),
                        GetModuleHandleW(nullptr), nullptr);
    if (window.cancel != nullptr && window.font != nullptr) {
      SendMessageW(window.cancel, WM_SETFONT, reinterpret_cast<WPARAM>(window.font), FALSE);
    }
    place(window.hwnd, window.client_width,
          window.client_height + kCancelButtonHeight + window.margin);
  }

  // Handles what is pending; with nothing pending, waits at most the given time for a message and
  // handles it.
  void wait_next_event(std::uint32_t max_wait_ms) override {
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
      MsgWaitForMultipleObjectsEx(0, nullptr, max_wait_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    dispatch_pending();
  }

  ImageRef load_jpeg(std::string_view path) override {
    if (gdiplus_token_ == 0) {
      Gdiplus::GdiplusStartupInput input;
      if (Gdiplus::GdiplusStartup(&gdiplus_token_, &input, nullptr) != Gdiplus::Ok) return 0;
    }
    std::wstring wide;
    if (!widen(path, wide)) return 0;
    auto* bitmap = Gdiplus::Bitmap::FromFile(wide.c_str());
    GUID format{};
    if (bitmap == nullptr || bitmap->GetLastStatus() != Gdiplus::Ok ||
        bitmap->GetRawFormat(&format) != Gdiplus::Ok || format != Gdiplus::ImageFormatJPEG) {
      delete bitmap;
      return 0;
    }
    const ImageRef ref = next_ref_++;
    images_.emplace(ref, bitmap);
    return ref;
  }

 private:
  struct ControlEntry {
    WindowRef window;
    std::size_t index;  // into the window's controls
  };

  static DWORD ms_until(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<std::int64_t>(left, INFINITE - 1));
  }

  // Messages for this thread's windows, and any posted to the thread; never blocks.
  static void dispatch_pending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // Stacks the controls top to bottom within the margins, the layout's spacing between them, and
  // sizes and centres the window.
  void lay_out(Window& window, const UiWindow& description) {
    const int label_height = font_height(window.hwnd, window.font) + kLabelExtraHeight;
    const int width = std::max(description.width, kMinimumClientWidth);
    const int inner = width - description.left_margin - description.right_margin;
    int y = description.top_margin;
    for (const UiControl& control : description.controls) {
      const bool bar = control.kind == UiControl::Kind::kProgressBar;
      const int height = bar ? kProgressBarHeight : label_height;
      HWND hwnd = CreateWindowExW(
          0, bar ? PROGRESS_CLASSW : L"STATIC", bar ? L"" : widen(control.text).c_str(),
          WS_CHILD | WS_VISIBLE | (bar ? 0 : SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS),
          description.left_margin, y, inner, height, window.hwnd, nullptr,
          GetModuleHandleW(nullptr), nullptr);
      if (hwnd == nullptr) continue;
      if (bar) {
        SendMessageW(hwnd, PBM_SETRANGE32, static_cast<WPARAM>(control.minimum),
                     static_cast<LPARAM>(control.maximum));
        SendMessageW(hwnd, PBM_SETPOS, static_cast<WPARAM>(control.value), 0);
      } else if (window.font != nullptr) {
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(window.font), FALSE);
      }
      window.controls.push_back(Window::Control{control, hwnd});
      y += height + description.spacing;
    }
    if (!description.controls.empty()) y -= description.spacing;
    window.client_width = width;
    window.client_height = std::max(description.height, y + description.bottom_margin);
    window.margin = description.right_margin;
    place(window.hwnd, window.client_width, window.client_height);
  }

  static void destroy(Window& window) {
    if (window.hwnd != nullptr) DestroyWindow(window.hwnd);
    if (window.font != nullptr) DeleteObject(window.font);
    window.hwnd = nullptr;
    window.font = nullptr;
  }

  const Window* window_of(WindowRef ref) const {
    const auto found = windows_.find(ref);
    return found != windows_.end() ? &found->second : nullptr;
  }

  const Window::Control* control_of(ControlRef ref) const {
    const auto found = controls_.find(ref);
    if (found == controls_.end()) return nullptr;
    const Window* window = window_of(found->second.window);
    return window == nullptr ? nullptr : &window->controls[found->second.index];
  }

  const DWORD thread_;  // the thread that shows the alerts and runs the loop
  HANDLE wake_event_ = nullptr;
  std::atomic<int> escape_{IDCANCEL};  // the answer that ends the alert on screen unanswered
  std::map<WindowRef, Window> windows_;
  std::map<ControlRef, ControlEntry> controls_;
  std::map<ImageRef, Gdiplus::Bitmap*> images_;
  ULONG_PTR gdiplus_token_ = 0;
  std::uint32_t next_ref_ = 1;
  std::string detail_;  // for the next alert
};

}  // namespace

Win32Alert win32_alert(AlertKind kind, std::string_view headline, std::string_view explanation,
                       AlertButtons buttons, std::string_view utf8_detail) {
  Win32Alert alert;
  alert.caption = widen(alert_text_to_utf8(headline, false));
  std::string text = alert_text_to_utf8(explanation, true);
  if (!utf8_detail.empty()) {
    if (!text.empty()) text += "\n\n";
    text += utf8_detail;
  }
  alert.text = widen(text);
  switch (kind) {
    case AlertKind::kNote:
      alert.flags |= MB_ICONINFORMATION;
      break;
    case AlertKind::kCaution:
      alert.flags |= MB_ICONWARNING;
      break;
    case AlertKind::kPlain:
      break;
  }
  switch (buttons) {
    case AlertButtons::kOk:
      alert.flags |= MB_OK;
      break;
    case AlertButtons::kOkCancel:
      alert.flags |= MB_OKCANCEL;
      break;
    case AlertButtons::kYesNo:
      alert.flags |= MB_YESNO;
      break;
  }
  alert.flags |= MB_DEFBUTTON1 | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;
  return alert;
}

int win32_alert_button(int message_box_result) {
  switch (message_box_result) {
    case IDOK:
    case IDYES:
      return 1;
    case IDCANCEL:
    case IDNO:
      return 2;
    default:
      return 0;
  }
}

std::unique_ptr<UserInterface> make_win32_ui() {
  return std::make_unique<Win32Ui>();
}

}  // namespace host

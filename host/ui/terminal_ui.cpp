// The user interface on a terminal: alerts printed with a prompt for their buttons, the progress
// window as one line redrawn in place (or, in a log, a line at each step worth noting), and idle
// waits on the installed clock for the event loop.
//
// Reading. Answers are read from the input past stdio's buffer a byte at a time, once the input
// says there is one (host::InputWatch: poll on Linux; the console's records, the pipe or the file
// on Windows): its wait also ends at wake() and interrupt() while the main thread waits on it, so
// that a request to stop ends a prompt at once. A wait that offers Cancel waits the same way, for
// the answer "c".
#include "host/ui/terminal_ui.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "host/system.h"
#include "host/ui/alert_text.h"

namespace host {
namespace {

// The progress window is one line of the terminal's own, whatever the interface description holds:
// its bar and status line answer to the progress window's control IDs (host/ui.h).
constexpr WindowRef kWindow = 1;
constexpr ControlRef kBar = 1;
constexpr ControlRef kText = 2;

constexpr int kBarMinimum = 0;  // the bar's range
constexpr int kBarMaximum = 100;
constexpr int kBarCells = 20;  // characters of the drawn bar
constexpr int kLogStep = 10;   // a log line each time the percentage passes a multiple of this
constexpr int kDefaultColumns = 80;
constexpr const char* kClearToEndOfLine = "\033[K";
// Answers in a row that are none of the buttons, on input that is not a terminal, before the
// alert counts as unanswered.
constexpr int kMaxAnswersNotUnderstood = 3;
// The answers that cancel a wait that offers Cancel.
constexpr const char* kCancelWords[3] = {"c", "cancel", nullptr};
constexpr const char* kCancelHint = "Type c and Enter to cancel.";
constexpr std::size_t kCancelReadBytes = 64;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The first `columns` characters of UTF-8 text.
std::string cut_to_columns(const std::string& utf8, int columns) {
  int count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
    if (starts_character && ++count > columns) return utf8.substr(0, i);
  }
  return utf8;
}

struct Prompt {
  const char* text;
  const char* first_words[3];   // answers meaning button 1, besides an empty line
  const char* second_words[3];  // answers meaning button 2
  const char* names[2];         // of buttons 1 and 2
};

const Prompt& prompt_for(AlertButtons buttons) {
  static const Prompt kOk{
      "[Enter] OK", {"ok", "o", nullptr}, {nullptr, nullptr, nullptr}, {"OK", nullptr}};
  static const Prompt kOkCancel{
      "[Enter] OK / [c] Cancel", {"ok", "o", nullptr}, {"cancel", "c", nullptr}, {"OK", "Cancel"}};
  static const Prompt kYesNo{
      "[Enter] Yes / [n] No", {"yes", "y", nullptr}, {"no", "n", nullptr}, {"Yes", "No"}};
  switch (buttons) {
    case AlertButtons::kOkCancel:
      return kOkCancel;
    case AlertButtons::kYesNo:
      return kYesNo;
    case AlertButtons::kOk:
      break;
  }
  return kOk;
}

bool one_of(const std::string& answer, const char* const (&words)[3]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&answer](const char* w) { return w != nullptr && answer == w; });
}

const char* marker_for(AlertKind kind) {
  switch (kind) {
    case AlertKind::kNote:
      return "[i] ";
    case AlertKind::kCaution:
      return "[!] ";
    case AlertKind::kPlain:
      break;
  }
  return "";
}

class TerminalUi final : public UserInterface {
 public:
  TerminalUi(std::FILE* in, std::FILE* out, bool answer_first)
      : answer_first_(answer_first),
        out_(out),
        watch_(in),
        in_terminal_(is_terminal(in)),
        out_terminal_(is_terminal(out)) {}

  ~TerminalUi() override { end_line(); }

  TerminalUi(const TerminalUi&) = delete;
  TerminalUi& operator=(const TerminalUi&) = delete;

  int standard_alert(AlertKind kind, std::string_view headline, std::string_view explanation,
                     AlertButtons buttons) override {
    flush_log();
    end_line();
    // A blank line sets the alert apart from what came before it.
    if (wrote_) std::fputc('\n', out_);
    wrote_ = true;
    std::fprintf(out_, "%s%s\n", marker_for(kind), alert_text_to_utf8(headline, false).c_str());
    const std::string text = alert_text_to_utf8(explanation, true);
    if (!text.empty()) std::fprintf(out_, "%s\n", text.c_str());

    const Prompt& prompt = prompt_for(buttons);
    if (answer_first_) {
      std::fprintf(out_, "%s %s (--yes)\n", prompt.text, prompt.first_words[0]);
      std::fflush(out_);
      return 1;
    }
    int not_understood = 0;
    for (;;) {
      std::fprintf(out_, "%s ", prompt.text);
      std::fflush(out_);
      // Nobody can see the question (a closed pipe, a full disk): no answer.
      if (std::ferror(out_) != 0) return no_answer(buttons, "the output is closed");
      std::string line;
      const bool got = read_line(&line);
      // Piped answers are not echoed; end the prompt's line for them.
      if (!in_terminal_ || !got) {
        std::fputc('\n', out_);
        std::fflush(out_);
      }
      if (!got && interrupt_requested()) return no_answer(buttons, "the program was interrupted");
      if (!got) return no_answer(buttons, "the input ended");
      const std::string answer = lower(trim(line));
      if (answer.empty() || one_of(answer, prompt.first_words)) return 1;
      if (one_of(answer, prompt.second_words)) return 2;
      // Input from a program ("yes x |") would be asked again for ever.
      if (!in_terminal_ && ++not_understood == kMaxAnswersNotUnderstood) {
        return no_answer(buttons, "the input gave answers that are none of the buttons");
      }
    }
  }

  WindowRef create_window(std::string_view, std::string_view, std::string_view) override {
    title_.clear();
    text_.clear();
    value_ = kBarMinimum;
    shown_ = false;
    logged_any_ = false;
    log_pending_ = false;
    return kWindow;
  }

  void set_window_title(WindowRef window, std::string_view utf8_title) override {
    if (window == kWindow) title_ = std::string(utf8_title);
  }

  void show_window(WindowRef window) override {
    if (window != kWindow) return;
    shown_ = true;
    if (out_terminal_) draw_line();
  }

  void dispose_window(WindowRef window) override {
    if (window != kWindow || !shown_) return;
    flush_log();
    end_line();
    shown_ = false;
  }

  ControlRef find_control(WindowRef window, ControlId id) override {
    if (window != kWindow) return 0;
    if (id == kProgressBarControl) return kBar;
    if (id == kStatusTextControl) return kText;
    return 0;
  }

  void set_control_value(ControlRef control, std::int16_t value) override {
    if (control == kBar) value_ = std::clamp<int>(value, kBarMinimum, kBarMaximum);
  }

  void set_control_text(ControlRef control, std::string_view utf8_text) override {
    if (control == kText) text_ = std::string(utf8_text);
  }

  void draw_control(ControlRef control) override {
    if (!shown_ || (control != kBar && control != kText)) return;
    if (out_terminal_) {
      draw_line();
    } else if (control == kText) {
      // The status line is set after the bar: the line for both goes out now.
      log_line();
    } else {
      log_pending_ = true;
    }
  }

  void run_event_loop(std::uint32_t ms) override {
    flush_log();
    if (ms > 0) clock().sleep_ms(ms);
  }

  bool run_event_loop_until_woken(std::uint32_t ms) override {
    flush_log();
    if (cancel_offered_ && input_open_) return wait_for_cancel(ms);
    return clock().sleep_until_woken(ms);
  }

  // Any thread: a wait of the main thread on the input ends at once. Told only while one may be
  // under way, so that the sends and replies of an update cost no system call here.
  void wake() override {
    if (watching_.load(std::memory_order_acquire)) watch_.wake();
  }
  void interrupt() override { watch_.wake(); }

  void offer_cancel(WindowRef window, bool offered) override {
    if (window != kWindow || answer_first_ || cancel_offered_ == offered) return;
    cancel_offered_ = offered;
    if (offered && input_open_) {
      end_line();
      std::fprintf(out_, "%s\n", kCancelHint);
      if (out_terminal_ && shown_) draw_line();
      std::fflush(out_);
    }
  }

  // A terminal brings no events, so none is waited for: the pump only lets other threads run
  // (on a virtual clock that is a millisecond, so that a loop bounded by the clock ends).
  void wait_next_event(std::uint32_t max_wait_ms) override {
    flush_log();
    if (max_wait_ms > 0) clock().relax();
  }

  ImageRef load_jpeg(std::string_view) override { return 0; }

 private:
  // No button (0), which the program reads as the alert's escape button (escape_answer): Cancel or
  // No where there is a choice, OK where there is none; says so in one line on standard error.
  int no_answer(AlertButtons buttons, const char* why) const {
    const char* taken_as = prompt_for(buttons).names[escape_answer(buttons) - 1];
    std::fflush(out_);
    std::fprintf(stderr, "%s: no answer, %s: taken as %s\n", program_name().c_str(), why, taken_as);
    return 0;
  }

  // One line from the input without its newline; false at end of input with nothing read, or
  // when the program is asked to stop.
  bool read_line(std::string* line) {
    bool any = false;
    for (;;) {
      if (!wait_for_input(-1)) return false;
      char c = 0;
      if (watch_.read(&c, 1) <= 0) return any;
      any = true;
      if (c == '\n') return true;
      *line += c;
    }
  }

  // Waits up to `ms` (-1: without end) until the input can be read. False when the program was
  // asked to stop, or the time ran out, or the wake pipe broke a wait that offers Cancel.
  bool wait_for_input(int ms) {
    if (interrupt_requested()) return false;
    watching_.store(true, std::memory_order_release);
    const InputWatch::Ready ready = watch_.wait(ms);
    watching_.store(false, std::memory_order_release);
    if (interrupt_requested()) return false;
    return ready == InputWatch::Ready::kInput;
  }

  // A wait of the event loop while Cancel is offered: ends when woken, when the time is up, or
  // when an answer was read (the answer "c" asks the program to stop). Returns whether it ended
  // before the time was up.
  bool wait_for_cancel(std::uint32_t ms) {
    if (!wait_for_input(static_cast<int>(std::min<std::uint32_t>(ms, INT32_MAX)))) {
      return interrupt_requested() || clock().sleep_until_woken(0);
    }
    char bytes[kCancelReadBytes];
    const long got = watch_.read(bytes, sizeof bytes);
    if (got <= 0) {
      input_open_ = false;  // at its end the input is watched no more
      return true;
    }
    for (long i = 0; i < got; ++i) {
      if (bytes[i] != '\n') {
        pending_answer_ += bytes[i];
        continue;
      }
      if (one_of(lower(trim(pending_answer_)), kCancelWords)) request_interrupt();
      pending_answer_.clear();
    }
    return true;
  }

  int columns() const {
    const int columns = terminal_columns(out_);
    return columns > 0 ? columns : kDefaultColumns;
  }

  std::string percent_text() const { return std::to_string(value_) + "%"; }

  // Title, bar, percentage and status on one line, drawn over the previous one.
  void draw_line() {
    const int filled = value_ * kBarCells / kBarMaximum;
    // Built by appending to one string: no text put in front of a temporary string, which GCC 12
    // at -O3 takes for an overlapping copy (-Wrestrict).
    std::string line = title_;
    if (!line.empty()) line += ' ';
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarCells - filled), '-');
    line += "] ";
    const std::string percent = percent_text();
    if (percent.size() < 4) line.append(4 - percent.size(), ' ');
    line += percent;
    if (!text_.empty()) {
      line += ' ';
      line += text_;
    }
    // One column short of the width, so that the cursor never wraps to the next row.
    line = cut_to_columns(line, columns() - 1);
    std::fprintf(out_, "\r%s%s", line.c_str(), kClearToEndOfLine);
    wrote_ = true;
    std::fflush(out_);
    line_open_ = true;
  }

  void end_line() {
    if (!line_open_) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    line_open_ = false;
  }

  // A log line when the status changed or the percentage passed a multiple of kLogStep.
  void log_line() {
    log_pending_ = false;
    const int step = value_ / kLogStep;
    if (logged_any_ && text_ == logged_text_ && step == logged_step_) return;
    std::string line = title_.empty() ? "" : title_ + ": ";
    line += percent_text();
    if (!text_.empty()) line += " " + text_;
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    wrote_ = true;
    logged_any_ = true;
    logged_text_ = text_;
    logged_step_ = step;
  }

  void flush_log() {
    if (log_pending_) log_line();
  }

  const bool answer_first_;
  std::FILE* out_;
  InputWatch watch_;
  bool in_terminal_;
  bool out_terminal_;
  std::atomic<bool> watching_{false};  // the main thread polls the wake pipe
  bool cancel_offered_ = false;
  bool input_open_ = true;  // the input has not ended
  std::string pending_answer_;
  bool wrote_ = false;      // anything was written to `out_`
  bool line_open_ = false;  // the progress line is drawn and not yet ended

  std::string title_;
  std::string text_;
  int value_ = kBarMinimum;
  bool shown_ = false;

  bool log_pending_ = false;  // the bar was drawn since the last log line
  bool logged_any_ = false;
  std::string logged_text_;
  int logged_step_ = 0;
};

}  // namespace

std::unique_ptr<UserInterface> make_terminal_ui(std::FILE* in, std::FILE* out, bool answer_first) {
  return std::make_unique<TerminalUi>(in, out, answer_first);
}

}  // namespace host

// The terminal interface: alerts answered from piped input, the progress window as log lines when
// the output is not a terminal and as one redrawn line when it is (on a pseudo-terminal; Windows
// has none, and a console cannot be read back by a test, so those cases are Linux's only).
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/clock/virtual_clock.h"
#include "host/host.h"
#include "host/system.h"
#include "host/ui/terminal_ui.h"
#include "platform/maclib.h"
#include "platform/progress_window.h"
#include "platform/shell.h"
#include "tests/host/control_id_forms.h"
#include "tests/platform/temp_dir.h"

namespace {

using host::AlertButtons;
using host::AlertKind;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Input written to a temporary file, output collected in another.
class Pipes {
 public:
  explicit Pipes(const std::string& input) : in_(std::tmpfile()), out_(std::tmpfile()) {
    std::fwrite(input.data(), 1, input.size(), in_.get());
    std::rewind(in_.get());
  }
  std::FILE* in() { return in_.get(); }
  std::FILE* out() { return out_.get(); }
  std::string output() {
    std::fflush(out_.get());
    std::rewind(out_.get());
    std::string text;
    for (int c = std::fgetc(out_.get()); c != EOF; c = std::fgetc(out_.get())) {
      text += static_cast<char>(c);
    }
    return text;
  }

 private:
  File in_;
  File out_;
};

// A pipe, and its ends as files, on both systems.
bool make_pipe(int (&ends)[2]) {
#ifdef _WIN32
  constexpr unsigned kPipeBytes = 4096;
  return ::_pipe(ends, kPipeBytes, _O_BINARY) == 0;
#else
  return ::pipe(ends) == 0;
#endif
}
std::FILE* file_of(int end, const char* mode) {
#ifdef _WIN32
  return ::_fdopen(end, mode);
#else
  return ::fdopen(end, mode);
#endif
}
void close_end(int end) {
#ifdef _WIN32
  ::_close(end);
#else
  ::close(end);
#endif
}
bool write_all(int end, const std::string& text) {
#ifdef _WIN32
  return ::_write(end, text.data(), static_cast<unsigned>(text.size())) ==
         static_cast<int>(text.size());
#else
  return ::write(end, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
}

// A pipe whose reader is gone: writing to it fails (SIGPIPE is ignored, as the program does;
// Windows has no such signal).
File closed_pipe() {
  int ends[2];
  if (!make_pipe(ends)) return nullptr;
  close_end(ends[0]);
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return File(file_of(ends[1], "w"));
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(TerminalAlert, EnterAnswersEachAlertWithTheFirstButton) {
  Pipes pipes("\n\n\n");
  auto ui = host::make_terminal_ui(pipes.in(), pipes.out());
  EXPECT_EQ(ui->standard_alert(AlertKind::kNote, "a", "\rx", AlertButtons::kOkCancel), 1);
  EXPECT_EQ(ui->standard_alert(AlertKind::kNote, "b", "\rx", AlertButtons::kYesNo), 1);
  EXPECT_EQ(ui->standard_alert(AlertKind::kNote, "c", "\rx", AlertButtons::kOk), 1);
  EXPECT_EQ(ui->standard_alert(AlertKind::kNote, "d", "\rx", AlertButtons::kOk), 0);  // no input
  // Each alert after the first is set apart by a blank line.
  EXPECT_EQ(pipes.output().substr(0, 42), "[i] a\nx\n[Enter] OK / [c] Cancel \n\n[i] b\nx\n");
}

struct AnswerCase {
  const char* name;
  AlertButtons buttons;
  const char* input;
  int button;
  int prompts;  // times the prompt is shown
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TerminalAnswerTest, ReadsTheButton) {
  const AnswerCase& c = GetParam();
  Pipes pipes(c.input);
  auto ui = host::make_terminal_ui(pipes.in(), pipes.out());
  EXPECT_EQ(ui->standard_alert(AlertKind::kNote, "KLT50 Programmer", "\rContinue?", c.buttons),
            c.button);
  const std::string out = pipes.output();
  EXPECT_EQ(count(out, "[Enter]"), c.prompts) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalAnswerTest,
    ::testing::Values(AnswerCase{"yes_no_n", AlertButtons::kYesNo, "n\n", 2, 1},
                      AnswerCase{"yes_no_word_no", AlertButtons::kYesNo, "No\n", 2, 1},
                      AnswerCase{"yes_no_word_yes", AlertButtons::kYesNo, " YES \n", 1, 1},
                      AnswerCase{"yes_no_enter", AlertButtons::kYesNo, "\n", 1, 1},
                      AnswerCase{"ok_cancel_c", AlertButtons::kOkCancel, "c\n", 2, 1},
                      AnswerCase{"ok_cancel_word", AlertButtons::kOkCancel, "cancel\n", 2, 1},
                      AnswerCase{"ok_cancel_ok", AlertButtons::kOkCancel, "ok\n", 1, 1},
                      AnswerCase{"ok_cancel_crlf", AlertButtons::kOkCancel, "c\r\n", 2, 1},
                      AnswerCase{"ok_word", AlertButtons::kOk, "OK\n", 1, 1},
                      // An answer that is not one of the buttons asks again.
                      AnswerCase{"unknown_then_no", AlertButtons::kYesNo, "maybe\nc\nn\n", 2, 3},
                      AnswerCase{"no_is_not_cancel", AlertButtons::kOkCancel, "n\nc\n", 2, 2},
                      AnswerCase{"unknown_on_ok", AlertButtons::kOk, "cancel\n\n", 1, 2},
                      // End of input: no button.
                      AnswerCase{"end_of_input", AlertButtons::kYesNo, "", 0, 1},
                      AnswerCase{"unknown_then_end", AlertButtons::kOkCancel, "x\n", 0, 2},
                      AnswerCase{"last_line_unended", AlertButtons::kYesNo, "n", 2, 1}),
    [](const auto& test) { return std::string(test.param.name); });

// An alert that cannot get an answer ends at once, says so in one line on standard error, and
// returns no button (the program reads it as Cancel or No, or OK where there is no choice).
struct NoAnswerCase {
  const char* name;
  AlertButtons buttons;
  const char* input;
  bool output_closed;
  int prompts;  // times the prompt is shown (when the output is open)
  const char* said;
};

void PrintTo(const NoAnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalNoAnswerTest : public ::testing::TestWithParam<NoAnswerCase> {};

TEST_P(TerminalNoAnswerTest, EndsAtOnceAndSaysWhy) {
  const NoAnswerCase& c = GetParam();
  Pipes pipes(c.input);
  std::FILE* out = pipes.out();
  File closed;
  if (c.output_closed) {
    closed = closed_pipe();
    ASSERT_NE(closed, nullptr);
    out = closed.get();
  }
  auto ui = host::make_terminal_ui(pipes.in(), out);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ui->standard_alert(AlertKind::kNote, "KLT50 Programmer", "\rContinue?", c.buttons), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.said) + "\n");
  if (!c.output_closed) {
    EXPECT_EQ(count(pipes.output(), "[Enter]"), c.prompts);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalNoAnswerTest,
    ::testing::Values(
        NoAnswerCase{"input_ended_yes_no", AlertButtons::kYesNo, "", false, 1,
                     "ui_tests: no answer, the input ended: taken as No"},
        NoAnswerCase{"input_ended_ok_cancel", AlertButtons::kOkCancel, "", false, 1,
                     "ui_tests: no answer, the input ended: taken as Cancel"},
        NoAnswerCase{"input_ended_ok", AlertButtons::kOk, "", false, 1,
                     "ui_tests: no answer, the input ended: taken as OK"},
        // "yes x | klt50-programmer": three answers in a row that are none of the buttons.
        NoAnswerCase{"answers_not_understood", AlertButtons::kOkCancel, "x\nx\nx\nx\nx\n", false, 3,
                     "ui_tests: no answer, the input gave answers that are none of the buttons: "
                     "taken as Cancel"},
        NoAnswerCase{"output_closed", AlertButtons::kYesNo, "\n", true, 0,
                     "ui_tests: no answer, the output is closed: taken as No"}),
    [](const auto& test) { return std::string(test.param.name); });

// --yes: the first button, at once, with the alert and the answer printed.
TEST(TerminalAnswerFirst, AnswersOkOrYesWithoutReadingAndPrintsTheAnswer) {
  Pipes pipes("n\n");
  auto ui = host::make_terminal_ui(pipes.in(), pipes.out(), true);
  EXPECT_EQ(
      ui->standard_alert(AlertKind::kNote, "KLT50 Programmer", "\rContinue?", AlertButtons::kYesNo),
      1);
  EXPECT_EQ(
      ui->standard_alert(AlertKind::kNote, "KLT50 Programmer", "\rGo?", AlertButtons::kOkCancel),
      1);
  EXPECT_EQ(pipes.output(),
            "[i] KLT50 Programmer\nContinue?\n[Enter] Yes / [n] No yes (--yes)\n"
            "\n[i] KLT50 Programmer\nGo?\n[Enter] OK / [c] Cancel ok (--yes)\n");
  EXPECT_EQ(std::fgetc(pipes.in()), 'n') << "the input is not read";
}

struct PrintCase {
  const char* name;
  AlertKind kind;
  AlertButtons buttons;
  const char* explanation;  // as MessageBox passes it: a leading CR, Mac Roman
  const char* printed;      // all the output
};

void PrintTo(const PrintCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalPrintTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(TerminalPrintTest, PrintsCaptionMarkerExplanationAndPrompt) {
  const PrintCase& c = GetParam();
  Pipes pipes("\n");
  auto ui = host::make_terminal_ui(pipes.in(), pipes.out());
  ui->standard_alert(c.kind, "KLT50 Programmer", c.explanation, c.buttons);
  EXPECT_EQ(pipes.output(), c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalPrintTest,
    ::testing::Values(
        PrintCase{"note_ok_cancel", AlertKind::kNote, AlertButtons::kOkCancel,
                  "\rWe recommend that you close all Audio and MIDI applications before "
                  "proceeding.\r\nPress OK to continue.",
                  "[i] KLT50 Programmer\n"
                  "We recommend that you close all Audio and MIDI applications before "
                  "proceeding.\nPress OK to continue.\n"
                  "[Enter] OK / [c] Cancel \n"},
        PrintCase{"note_yes_no", AlertKind::kNote, AlertButtons::kYesNo,
                  "\rYou are about to update.\r\nContinue?",
                  "[i] KLT50 Programmer\nYou are about to update.\nContinue?\n"
                  "[Enter] Yes / [n] No \n"},
        PrintCase{"caution_lone_breaks", AlertKind::kCaution, AlertButtons::kOk, "\rA\rB\nC",
                  "[!] KLT50 Programmer\nA\nB\nC\n[Enter] OK \n"},
        PrintCase{"plain_mac_roman", AlertKind::kPlain, AlertButtons::kOk, "\rCaf\x8E",
                  "KLT50 Programmer\nCaf\xC3\xA9\n[Enter] OK \n"},
        PrintCase{"empty_explanation", AlertKind::kNote, AlertButtons::kOk, "\r",
                  "[i] KLT50 Programmer\n[Enter] OK \n"}),
    [](const auto& test) { return std::string(test.param.name); });

#ifndef _WIN32
// A pseudo-terminal: the program writes to its secondary side, the test reads the primary side.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(unsigned short columns) {
    primary_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (primary_ < 0 || ::grantpt(primary_) != 0 || ::unlockpt(primary_) != 0) return;
    const int secondary = ::open(::ptsname(primary_), O_RDWR | O_NOCTTY);
    if (secondary < 0) return;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ::ioctl(primary_, TIOCSWINSZ, &size);
    secondary_.reset(::fdopen(secondary, "w"));
  }
  ~PseudoTerminal() {
    secondary_.reset();
    if (primary_ >= 0) ::close(primary_);
  }
  std::FILE* secondary() { return secondary_.get(); }
  // Everything written so far.
  std::string read_all() {
    std::fflush(secondary_.get());
    std::string text;
    pollfd wait{primary_, POLLIN, 0};
    char buffer[256];
    while (::poll(&wait, 1, kReadWaitMs) == 1) {
      const ssize_t n = ::read(primary_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  static constexpr int kReadWaitMs = 20;  // output is there before the read; this only ends it
  int primary_ = -1;
  File secondary_;
};
#endif

// The progress window through the program's own functions, on the terminal interface.
class TerminalProgressTest : public ::testing::Test {
 protected:
  void install(std::FILE* out) {
    ui_ = host::make_terminal_ui(pipes_.in(), out);
    installed_ = std::make_unique<host::Installed>(&clock_, ui_.get(), nullptr);
    copy_text(app_title, sizeof app_title, "Vexa Firmware Update");
  }
  void TearDown() override {
    close_progress_window();
    installed_.reset();
  }

#ifndef _WIN32
  // Output to a pseudo-terminal of `columns` columns; it outlives the interface.
  PseudoTerminal& terminal(unsigned short columns) {
    terminal_ = std::make_unique<PseudoTerminal>(columns);
    return *terminal_;
  }

  std::unique_ptr<PseudoTerminal> terminal_;
#endif
  Pipes pipes_{""};
  host::VirtualClock clock_;
  std::unique_ptr<host::UserInterface> ui_;
  std::unique_ptr<host::Installed> installed_;
};

TEST_F(TerminalProgressTest, LogGetsALineAtEachStatusChangeAndEveryTenPercent) {
  install(pipes_.out());
  create_progress_window();
  update_progress_window(5, "Initialising Bootloader...");
  update_progress_window(10, "Erasing Firmware...");
  for (int percent = 10; percent <= 100; percent += 3) {
    update_progress_window(percent, "Firmware update in progress...");
    check_os_messages();
  }
  close_progress_window();
  EXPECT_EQ(pipes_.output(),
            "Vexa Firmware Update: 5% Initialising Bootloader...\n"
            "Vexa Firmware Update: 10% Erasing Firmware...\n"
            "Vexa Firmware Update: 10% Firmware update in progress...\n"
            "Vexa Firmware Update: 22% Firmware update in progress...\n"
            "Vexa Firmware Update: 31% Firmware update in progress...\n"
            "Vexa Firmware Update: 40% Firmware update in progress...\n"
            "Vexa Firmware Update: 52% Firmware update in progress...\n"
            "Vexa Firmware Update: 61% Firmware update in progress...\n"
            "Vexa Firmware Update: 70% Firmware update in progress...\n"
            "Vexa Firmware Update: 82% Firmware update in progress...\n"
            "Vexa Firmware Update: 91% Firmware update in progress...\n"
            "Vexa Firmware Update: 100% Firmware update in progress...\n");
}

TEST_F(TerminalProgressTest, LogShowsTheBarWithinItsRange) {
  install(pipes_.out());
  create_progress_window();
  update_progress_window(150, "Firmware update in progress...");
  close_progress_window();
  EXPECT_EQ(pipes_.output(), "Vexa Firmware Update: 100% Firmware update in progress...\n");
}

// The terminal draws a line of its own rather than the window of the description: a description
// that marks the bar and status line in any form the other interfaces read shows them all the same.
TEST_F(TerminalProgressTest, TheBarAndStatusShowWhateverFormTheDescriptionGivesTheirIds) {
  install(pipes_.out());
  for (const klt50_test::ControlIdForm& form : klt50_test::kControlIdForms) {
    if (!form.is_bar) continue;
    SCOPED_TRACE(klt50_test::control_id_properties(form));
    TempDir folder;
    folder.write("main.ui", klt50_test::description_with_bar(form));
    copy_text(app_path, sizeof app_path,
              (folder.path().string() + host::preferred_separator()).c_str());
    const std::string before = pipes_.output();
    create_progress_window();
    update_progress_window(50, "Firmware update in progress...");
    close_progress_window();
    EXPECT_EQ(pipes_.output(),
              before + "Vexa Firmware Update: 50% Firmware update in progress...\n");
  }
  app_path[0] = '\0';
}

TEST_F(TerminalProgressTest, BarDrawnAloneIsLoggedAtTheNextEventPump) {
  install(pipes_.out());
  create_progress_window();
  update_progress_window(10, "Erasing Firmware...");
  const std::string before = pipes_.output();
  host::ControlRef bar = host::ui().find_control(fhwnd, kProgressBarControl);
  host::ui().set_control_value(bar, 20);
  host::ui().draw_control(bar);
  EXPECT_EQ(pipes_.output(), before);
  check_os_messages();
  EXPECT_EQ(pipes_.output(), before + "Vexa Firmware Update: 20% Erasing Firmware...\n");
}

TEST_F(TerminalProgressTest, EventWaitsAreShortAndLoopsSleepTheirTime) {
  install(pipes_.out());
  check_os_messages();
  EXPECT_EQ(clock_.slept_ms(), 1u);
  Sleep(100);
  EXPECT_EQ(clock_.slept_ms(), 101u);
  Sleep(0);
  EXPECT_EQ(clock_.slept_ms(), 101u);
}

#ifndef _WIN32
TEST_F(TerminalProgressTest, TerminalRedrawsOneLineInPlaceAndEndsItAtClose) {
  PseudoTerminal& pty = terminal(120);
  ASSERT_NE(pty.secondary(), nullptr);
  install(pty.secondary());
  create_progress_window();
  update_progress_window(40, "Firmware update in progress...");
  const std::string drawn = pty.read_all();
  EXPECT_NE(drawn.find("\rVexa Firmware Update [########------------]  40% "
                       "Firmware update in progress...\x1b[K"),
            std::string::npos)
      << drawn;
  EXPECT_EQ(drawn.find('\n'), std::string::npos);
  close_progress_window();
  EXPECT_EQ(pty.read_all(), "\r\n");  // the terminal turns the newline into CR LF
}

TEST_F(TerminalProgressTest, TerminalLineIsCutToTheWidth) {
  PseudoTerminal& pty = terminal(30);
  ASSERT_NE(pty.secondary(), nullptr);
  install(pty.secondary());
  create_progress_window();
  update_progress_window(100, "Firmware update in progress...");
  const std::string drawn = pty.read_all();
  const std::string last = drawn.substr(drawn.rfind('\r'));
  EXPECT_EQ(last, "\rVexa Firmware Update [#######\x1b[K");  // 29 columns
}

TEST_F(TerminalProgressTest, AlertDuringProgressStartsOnItsOwnLine) {
  PseudoTerminal& pty = terminal(120);
  ASSERT_NE(pty.secondary(), nullptr);
  install(pty.secondary());
  create_progress_window();
  update_progress_window(40, "x");
  pty.read_all();
  EXPECT_EQ(host::ui().standard_alert(AlertKind::kCaution, "T", "\rM", AlertButtons::kOk), 0);
  EXPECT_EQ(pty.read_all().substr(0, 11), "\r\n\r\n[!] T\r\n");
}
#endif

}  // namespace

// ---- A request to stop, and the Cancel a wait offers ----

// An input that stays open with nothing in it, as a terminal nobody types on.
class OpenInput {
 public:
  OpenInput() {
    if (make_pipe(fds_)) in_.reset(file_of(fds_[0], "r"));
  }
  ~OpenInput() { close_end(fds_[1]); }
  std::FILE* in() { return in_.get(); }
  void type(const std::string& text) { ASSERT_TRUE(write_all(fds_[1], text)); }

 private:
  int fds_[2] = {-1, -1};
  File in_;
};

class TerminalStopTest : public ::testing::Test {
 protected:
  void SetUp() override { host::reset_interrupt(); }
  void TearDown() override { host::reset_interrupt(); }
  File out_{std::tmpfile()};
};

// Asked to stop from another thread while it waits for an answer nobody gives: the prompt ends
// at once as unanswered (0, which the program reads as Cancel or No), and says why.
TEST_F(TerminalStopTest, AStopEndsAPromptAsUnanswered) {
  OpenInput input;
  auto ui = host::make_terminal_ui(input.in(), out_.get());
  const host::Installed installed(nullptr, ui.get(), nullptr);
  std::thread stopper([] { host::request_interrupt(); });
  EXPECT_EQ(ui->standard_alert(AlertKind::kNote, "a", "\rx", AlertButtons::kOkCancel), 0);
  stopper.join();
  EXPECT_EQ(ui->standard_alert(AlertKind::kNote, "b", "\rx", AlertButtons::kYesNo), 0)
      << "a later prompt is not asked either";
}

// While a wait offers Cancel, the answer "c" asks the program to stop; other answers do not, and
// the end of the input leaves the wait to its time.
TEST_F(TerminalStopTest, TheAnswerCCancelsAWaitThatOffersIt) {
  OpenInput input;
  auto ui = host::make_terminal_ui(input.in(), out_.get());
  host::VirtualClock clock;
  const host::Installed installed(&clock, ui.get(), nullptr);
  const host::WindowRef window = ui->create_window("", "main", "MainWindow");
  ui->show_window(window);
  ui->offer_cancel(window, true);

  input.type("x\n");
  EXPECT_TRUE(ui->run_event_loop_until_woken(60000));
  EXPECT_FALSE(host::interrupt_requested());
  input.type("c\n");
  EXPECT_TRUE(ui->run_event_loop_until_woken(60000));
  EXPECT_TRUE(host::interrupt_requested());

  ui->offer_cancel(window, false);
  ui->dispose_window(window);
  std::fflush(out_.get());
  std::rewind(out_.get());
  char first[64] = {};
  ASSERT_NE(std::fgets(first, sizeof first, out_.get()), nullptr);
  EXPECT_STREQ(first, "Type c and Enter to cancel.\n");
}

// The Qt interface on Qt's offscreen platform: real message boxes pressed from the test, the
// progress window loaded from the program's own interface description, the event loop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "host/clock.h"
#include "host/host.h"
#include "host/ui/qt_ui.h"
#include "tests/host/control_id_forms.h"

namespace {

host::UserInterface* qt_ui = nullptr;

using host::AlertButtons;
using host::AlertKind;
using host::ControlId;

constexpr ControlId kBar{host::four_char_code("VEXA"), 132};
constexpr ControlId kStatus{host::four_char_code("VEXA"), 133};
constexpr int kPollMs = 5;

// Runs `act` on the message box once it is up (from inside its own event loop).
void when_box_shown(std::function<void(QMessageBox&)> act) {
  // The timer is armed before the blocking alert call, so it fires from inside the alert's own
  // modal loop. If no message box is up yet, it re-arms itself with a copy of `act` and checks
  // again every kPollMs until one appears. Callers capture locals by reference, and those locals
  // outlive the box because the caller stays blocked in standard_alert.
  QTimer::singleShot(kPollMs, [act]() {
    // qobject_cast gives null both when there is no modal widget and when the modal widget is not
    // a QMessageBox, so either case leads to another retry.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      act(*box);
    } else {
      when_box_shown(act);
    }
  });
}

// What the box showed.
struct Seen {
  // The fields start empty, so a box that was never seen fails every comparison against a named
  // icon or button.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString text;
  QString informative;
  QString title;
  // look_at sorts this list, so comparisons do not depend on the order Qt lays the buttons out in.
  QStringList buttons;  // in the order the alert lists them
  QString default_button;
  QString escape_button;
  // Stays false unless the informative label is found and uses Qt::PlainText.
  bool informative_plain = false;
};

// Copies what the box shows while it is still on screen, because the press that follows ends the
// box.
Seen look_at(QMessageBox& box) {
  Seen seen;
  seen.icon = box.icon();
  seen.text = box.text();
  seen.informative = box.informativeText();
  seen.title = box.windowTitle();
  // Dropping '&' removes Qt's mnemonic markers, so "&Cancel" compares as "Cancel".
  for (QAbstractButton* b : box.buttons()) seen.buttons << b->text().remove('&');
  // Sorting turns an OK/Cancel box into {"Cancel", "OK"}, matching AlertCase::buttons_shown.
  seen.buttons.sort();
  // When the box has no default or escape button, the field stays "" and the comparison with the
  // expected name fails.
  if (box.defaultButton() != nullptr) seen.default_button = box.defaultButton()->text().remove('&');
  if (box.escapeButton() != nullptr) seen.escape_button = box.escapeButton()->text().remove('&');
  // Looks up Qt's own informative label by its object name. If the label is not found,
  // informative_plain stays false and the plain-text check fails.
  if (auto* label = box.findChild<QLabel*>("qt_msgbox_informativelabel")) {
    seen.informative_plain = label->textFormat() == Qt::PlainText;
  }
  return seen;
}

// How a case ends the box: kFirst clicks the default button, kSecond clicks the escape button,
// kClose closes the window, and kEscapeKey sends an Escape key press.
enum class Press { kFirst, kSecond, kClose, kEscapeKey };

// `result` is what standard_alert must return. Across the listed cases, 1 goes with the default
// button and 2 with the escape button.
struct AlertCase {
  const char* name;
  AlertKind kind;
  AlertButtons buttons;
  Press press;
  int result;
  QMessageBox::Icon icon;
  QStringList buttons_shown;  // sorted
  const char* default_button;
  const char* escape_button;
};

// gtest prints a parameter with this function, so failure output shows the case name rather than
// the struct's raw bytes.
void PrintTo(const AlertCase& c, std::ostream* os) {
  *os << c.name;
}

class QtAlertTest : public ::testing::TestWithParam<AlertCase> {};

// The press is registered before the blocking call. It then runs inside the alert's loop, which
// lets standard_alert return with the pressed button's result.
TEST_P(QtAlertTest, ShowsButtonsAndReportsThePressedOne) {
  const AlertCase& c = GetParam();
  Seen seen;
  when_box_shown([&](QMessageBox& box) {
    seen = look_at(box);
    switch (c.press) {
      case Press::kFirst:
        // In every listed case the default button is the first of the set: OK of OK/Cancel, Yes of
        // Yes/No.
        box.defaultButton()->click();
        break;
      case Press::kSecond:
        box.escapeButton()->click();
        break;
      case Press::kClose:
        // Closing reports the escape button. In note_ok the single OK button is both default and
        // escape, so it yields 1; ok_cancel_closed yields Cancel's 2.
        box.close();
        break;
      case Press::kEscapeKey: {
        // sendEvent delivers the key press to the box synchronously, within this timer callback.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &escape);
        break;
      }
    }
  });
  // The leading CR in the second argument marks everything after it as the explanation.
  // ShowsHeadlineAndExplanationAsPlainUtf8Lines checks how that part is split.
  EXPECT_EQ(qt_ui->standard_alert(c.kind, "KLT50 Programmer", "\rContinue?", c.buttons), c.result);
  EXPECT_EQ(seen.icon, c.icon);
  EXPECT_EQ(seen.buttons, c.buttons_shown);
  EXPECT_EQ(seen.default_button, c.default_button);
  EXPECT_EQ(seen.escape_button, c.escape_button);
}

// Across these cases, kNote maps to QMessageBox::Information, kCaution to Warning and kPlain to
// NoIcon. The name generator uses each case's `name`, so names must be unique and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, QtAlertTest,
                         ::testing::Values(AlertCase{"note_ok",
                                                     AlertKind::kNote,
                                                     AlertButtons::kOk,
                                                     Press::kFirst,
                                                     1,
                                                     QMessageBox::Information,
                                                     {"OK"},
                                                     "OK",
                                                     "OK"},
                                           AlertCase{"note_ok_closed",
                                                     AlertKind::kNote,
                                                     AlertButtons::kOk,
                                                     Press::kClose,
                                                     1,
                                                     QMessageBox::Information,
                                                     {"OK"},
                                                     "OK",
                                                     "OK"},
                                           AlertCase{"caution_ok_cancel_ok",
                                                     AlertKind::kCaution,
                                                     AlertButtons::kOkCancel,
                                                     Press::kFirst,
                                                     1,
                                                     QMessageBox::Warning,
                                                     {"Cancel", "OK"},
                                                     "OK",
                                                     "Cancel"},
                                           AlertCase{"caution_ok_cancel_cancel",
                                                     AlertKind::kCaution,
                                                     AlertButtons::kOkCancel,
                                                     Press::kSecond,
                                                     2,
                                                     QMessageBox::Warning,
                                                     {"Cancel", "OK"},
                                                     "OK",
                                                     "Cancel"},
                                           AlertCase{"ok_cancel_closed",
                                                     AlertKind::kNote,
                                                     AlertButtons::kOkCancel,
                                                     Press::kClose,
                                                     2,
                                                     QMessageBox::Information,
                                                     {"Cancel", "OK"},
                                                     "OK",
                                                     "Cancel"},
                                           AlertCase{"plain_yes_no_yes",
                                                     AlertKind::kPlain,
                                                     AlertButtons::kYesNo,
                                                     Press::kFirst,
                                                     1,
                                                     QMessageBox::NoIcon,
                                                     {"No", "Yes"},
                                                     "Yes",
                                                     "No"},
                                           AlertCase{"plain_yes_no_no",
                                                     AlertKind::kPlain,
                                                     AlertButtons::kYesNo,
                                                     Press::kSecond,
                                                     2,
                                                     QMessageBox::NoIcon,
                                                     {"No", "Yes"},
                                                     "Yes",
                                                     "No"},
                                           AlertCase{"yes_no_escape_key",
                                                     AlertKind::kNote,
                                                     AlertButtons::kYesNo,
                                                     Press::kEscapeKey,
                                                     2,
                                                     QMessageBox::Information,
                                                     {"No", "Yes"},
                                                     "Yes",
                                                     "No"}),
                         [](const auto& test) { return std::string(test.param.name); });

// The headline carries HTML tags and the explanation mixes CR LF, lone CR and lone LF breaks. Both
// must come out as plain UTF-8 text.
TEST(QtAlert, ShowsHeadlineAndExplanationAsPlainUtf8Lines) {
  Seen seen;
  when_box_shown([&](QMessageBox& box) {
    seen = look_at(box);
    box.defaultButton()->click();
  });
  // As MessageBox hands them over: Mac Roman, the explanation after a CR, CR LF line breaks.
  qt_ui->standard_alert(AlertKind::kNote, "Caf\x8E <b>1</b>",
                        "\rFirst line.\r\nSecond <i>line</i>.\rThird\nFourth \xA5",
                        AlertButtons::kOk);
  // The high byte in the headline must arrive converted from Mac Roman to UTF-8, while the tags
  // stay as literal characters.
  EXPECT_EQ(seen.text, QString::fromUtf8("Caf\xC3\xA9 <b>1</b>"));
  // The window title repeats the headline.
  EXPECT_EQ(seen.title, seen.text);
  // "\r\n", a lone "\r" and a lone "\n" each become one "\n", giving four lines. The final high
  // byte is converted too.
  EXPECT_EQ(seen.informative,
            QString::fromUtf8("First line.\nSecond <i>line</i>.\nThird\nFourth \xE2\x80\xA2"));
  // Plain text format keeps "<i>" visible as characters instead of rendering it as italics.
  EXPECT_TRUE(seen.informative_plain);
}

// The progress window, found the way the program finds it.
class QtWindowTest : public ::testing::Test {
 protected:
  // Disposes whatever window the test opened. A test that disposes its own window resets window_
  // to 0 to skip this.
  void TearDown() override {
    if (window_ != 0) qt_ui->dispose_window(window_);
  }

  // Records the handle even when it is 0, then finds the widget separately. A failed load
  // therefore shows up as a 0 handle, a null widget, or both.
  QWidget* open(const QString& directory = KLT50_RESOURCES_DIR) {
    window_ = qt_ui->create_window(directory.toStdString(), "main", "MainWindow");
    return widget();
  }
  // Returns the first top-level widget named "MainWindow", or nullptr if there is none.
  static QWidget* widget() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "MainWindow") return w;
    }
    return nullptr;
  }

  // Handle returned by create_window; 0 means no window is open.
  host::WindowRef window_ = 0;
};

TEST_F(QtWindowTest, ProgressWindowShowsTitleBarAndStatusThroughTheControlIds) {
  QWidget* window = open();
  ASSERT_NE(window_, 0u);
  ASSERT_NE(window, nullptr);
  // A newly created window stays hidden until show_window is called.
  EXPECT_FALSE(window->isVisible());  // until shown
  qt_ui->set_window_title(window_, "Vexa Firmware Update");
  qt_ui->show_window(window_);
  const host::ControlRef bar = qt_ui->find_control(window_, kBar);
  const host::ControlRef status = qt_ui->find_control(window_, kStatus);
  ASSERT_NE(bar, 0u);
  ASSERT_NE(status, 0u);
  // Looking up the same ID twice must return the same ControlRef, not a new handle for the same
  // widget.
  EXPECT_EQ(qt_ui->find_control(window_, kBar), bar);  // the same control, the same handle
  qt_ui->set_control_value(bar, 40);
  qt_ui->draw_control(bar);
  qt_ui->set_control_text(status, "Firmware update in progress...");
  qt_ui->draw_control(status);

  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Vexa Firmware Update");
  // findChild returns the first QProgressBar under the window, so the description must contain
  // exactly the one bar this test means.
  auto* progress = window->findChild<QProgressBar*>();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->minimum(), 0);
  // The range 0 to 100 comes from the loaded description, not from the test.
  EXPECT_EQ(progress->maximum(), 100);
  EXPECT_EQ(progress->value(), 40);
  auto* label = window->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Firmware update in progress...");

  // The bar's range limits what it shows.
  qt_ui->set_control_value(bar, 150);
  EXPECT_EQ(progress->value(), 100);
  qt_ui->set_control_value(bar, -5);
  // Going from 100 to -5 shows 0, the minimum, so the value is clamped rather than ignored.
  EXPECT_EQ(progress->value(), 0);
}

// A freshly opened window accepts a value of 0 and an empty status string without trouble.
TEST_F(QtWindowTest, StartsEmptyAndTakesAnEmptyStatus) {
  QWidget* window = open();
  ASSERT_NE(window, nullptr);
  const host::ControlRef bar = qt_ui->find_control(window_, kBar);
  const host::ControlRef status = qt_ui->find_control(window_, kStatus);
  qt_ui->set_control_value(bar, 0);
  qt_ui->set_control_text(status, "");
  EXPECT_EQ(window->findChild<QProgressBar*>()->value(), 0);
  EXPECT_EQ(window->findChild<QLabel*>()->text(), "");
}

TEST_F(QtWindowTest, OtherControlIdsAreNotFound) {
  ASSERT_NE(open(), nullptr);
  // Each lookup changes one part of kBar: a neighbouring number under the same signature, then the
  // same number under a different signature. Both must give 0.
  EXPECT_EQ(qt_ui->find_control(window_, {host::four_char_code("VEXA"), 134}), 0u);
  EXPECT_EQ(qt_ui->find_control(window_, {host::four_char_code("VEXB"), 132}), 0u);
  // An unknown window handle gives 0 rather than a control.
  EXPECT_EQ(qt_ui->find_control(window_ + 1000, kBar), 0u);
}

// close() returning false means the window refuses the close request, and it stays visible.
TEST_F(QtWindowTest, UserCannotCloseTheWindowWhileTheUpdateRuns) {
  QWidget* window = open();
  ASSERT_NE(window, nullptr);
  qt_ui->show_window(window_);
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
}

TEST_F(QtWindowTest, DisposedWindowAndItsControlsAreGone) {
  // QPointer becomes null when its widget is deleted, so isNull shows that dispose_window
  // destroyed the widget rather than hiding it.
  QPointer<QWidget> window = open();
  ASSERT_NE(window, nullptr);
  const host::ControlRef bar = qt_ui->find_control(window_, kBar);
  qt_ui->dispose_window(window_);
  EXPECT_TRUE(window.isNull());
  // Later calls with the old handles do nothing.
  qt_ui->set_control_value(bar, 10);
  qt_ui->draw_control(bar);
  qt_ui->set_window_title(window_, "late");
  qt_ui->show_window(window_);
  EXPECT_EQ(qt_ui->find_control(window_, kBar), 0u);
  // A second dispose of the same handle must do nothing. Resetting window_ afterwards stops
  // TearDown from disposing it a third time.
  qt_ui->dispose_window(window_);
  window_ = 0;
}

// A wait offers Cancel: the button sits in the window while offered, and pressing it asks the
// program to stop.
TEST_F(QtWindowTest, TheCancelAWaitOffersAsksTheProgramToStop) {
  QWidget* window = open();
  ASSERT_NE(window, nullptr);
  qt_ui->show_window(window_);
  // Clears any stop request left over from earlier tests, so interrupt_requested reflects only the
  // click below.
  host::reset_interrupt();
  // Finds the button by its text "Cancel"; returns nullptr when the window has none.
  const auto cancel = [window] {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
      if (button->text() == "Cancel") return button;
    }
    return static_cast<QPushButton*>(nullptr);
  };
  EXPECT_EQ(cancel(), nullptr);
  qt_ui->offer_cancel(window_, true);
  // Offering twice checks that the button is not added again; the count below must stay 1.
  qt_ui->offer_cancel(window_, true);
  ASSERT_NE(cancel(), nullptr);
  EXPECT_EQ(window->findChildren<QPushButton*>().size(), 1) << "one button, however often offered";
  EXPECT_TRUE(cancel()->isVisible());
  // click() runs the button's handler synchronously, so the stop request is visible immediately
  // after.
  cancel()->click();
  EXPECT_TRUE(host::interrupt_requested());
  host::reset_interrupt();
  // Withdrawing the offer removes the button from the window, so cancel() no longer finds it.
  qt_ui->offer_cancel(window_, false);
  EXPECT_EQ(cancel(), nullptr);
}

// Asked to stop from another thread while an alert is up: the alert ends as if it had been
// closed (its escape button), and one asked for afterwards is not shown at all.
TEST(QtAlert, AStopFromAnotherThreadClosesTheAlertOnScreen) {
  // Passes qt_ui to host::Installed for the rest of the test, with null for the other two
  // arguments.
  const host::Installed installed(nullptr, qt_ui, nullptr);
  host::reset_interrupt();
  std::thread stopper;
  when_box_shown(
      [&stopper](QMessageBox&) { stopper = std::thread([] { host::request_interrupt(); }); });
  // 2 is the escape button's result (Cancel), the same as closing the box.
  EXPECT_EQ(qt_ui->standard_alert(AlertKind::kNote, "T", "\rM", AlertButtons::kOkCancel), 2);
  stopper.join();
  // The stop request is still set, so this Yes/No alert returns No's 2. No box is put up, and
  // there is no when_box_shown here to press one.
  EXPECT_EQ(qt_ui->standard_alert(AlertKind::kNote, "T", "\rM", AlertButtons::kYesNo), 2);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Clears the request so later tests do not start with a pending stop.
  host::reset_interrupt();
}

// Each of three failures gives a 0 handle: no description file, a file that does not parse, and a
// valid description without the named window.
TEST(QtWindow, MissingDescriptionOrWindowGivesNoWindow) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const std::string path = directory.path().toStdString() + "/";
  EXPECT_EQ(qt_ui->create_window(path, "main", "MainWindow"), 0u);  // no file
  QFile broken(directory.filePath("broken.ui"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("this is not an interface description");
  broken.close();
  EXPECT_EQ(qt_ui->create_window(path, "broken", "MainWindow"), 0u);
  EXPECT_EQ(qt_ui->create_window(KLT50_RESOURCES_DIR, "main", "OtherWindow"), 0u);
}

// A description whose bar carries its ID in another form, and whose window lies inside another
// widget.
QString description_with_id(const klt50_test::ControlIdForm& form) {
  // %1 receives the ID properties for the form, and "MainWindow" is nested inside the root widget
  // "Outer". The non-zero handle the test asserts shows the window is found below the root.
  return QString(R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>Outer</class>
 <widget class="QWidget" name="Outer">
  <widget class="QWidget" name="MainWindow">
   <widget class="QProgressBar" name="bar">
    %1
   </widget>
  </widget>
 </widget>
</ui>)")
      .arg(QString::fromStdString(klt50_test::control_id_properties(form)));
}

// The forms every interface reads (tests/host/control_id_forms.h), as the loader hands them over.
TEST(QtWindow, SignatureMayBeTextOrItsCode) {
  // Each form gets a fresh temporary directory. `is_bar` says whether that form must resolve to
  // kBar.
  for (const klt50_test::ControlIdForm& form : klt50_test::kControlIdForms) {
    SCOPED_TRACE(klt50_test::control_id_properties(form));
    QTemporaryDir directory;
    QFile file(directory.filePath("custom.ui"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(description_with_id(form).toUtf8());
    file.close();
    const host::WindowRef window =
        qt_ui->create_window(directory.path().toStdString(), "custom", "MainWindow");
    ASSERT_NE(window, 0u);
    EXPECT_EQ(qt_ui->find_control(window, kBar) != 0, form.is_bar);
    qt_ui->dispose_window(window);
  }
}

// Only a lower bound is checked: the loop must not return before its 50 ms are up.
TEST(QtEventLoop, RunsForTheGivenTime) {
  QElapsedTimer timer;
  timer.start();
  qt_ui->run_event_loop(50);
  EXPECT_GE(timer.elapsed(), 50);
}

// A zero-delay timer posted beforehand must be handled by run_event_loop(0), and again by
// wait_next_event, within its 16 ms bound.
TEST(QtEventLoop, HandlesPendingEventsWithoutWaiting) {
  int handled = 0;
  QTimer::singleShot(0, [&handled] { ++handled; });
  qt_ui->run_event_loop(0);
  EXPECT_EQ(handled, 1);
  QTimer::singleShot(0, [&handled] { ++handled; });
  qt_ui->wait_next_event(16);
  EXPECT_EQ(handled, 2);
}

// A wake from another thread (the MIDI service's, in the program) reaches the dispatcher that
// waits for events, and the loop ends there rather than at its bound.
TEST(QtEventLoop, AWakeFromAnotherThreadEndsTheLoopUntilWoken) {
  // The clock and the interface are installed together for this test. run_event_loop_until_woken
  // returns true when woken and false when its bound runs out.
  host::SteadyClock clock;
  const host::Installed installed(&clock, qt_ui, nullptr);
  constexpr std::uint32_t kLongBoundMs = 30000;

  // A wake sent before the loop starts is kept, so the next loop ends at once instead of after 30
  // s.
  host::wake_main_thread();  // a wake that came first ends the next loop at once
  EXPECT_TRUE(qt_ui->run_event_loop_until_woken(kLongBoundMs));

  std::thread waker;
  // Started from inside the loop, so that the wake comes while the loop waits for events.
  QTimer::singleShot(0, [&waker] {
    waker = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      host::wake_main_thread();
    });
  });
  EXPECT_TRUE(qt_ui->run_event_loop_until_woken(kLongBoundMs));
  waker.join();

  // Both earlier wakes ended their own loops, so this loop runs to its 5 ms bound and returns
  // false.
  EXPECT_FALSE(qt_ui->run_event_loop_until_woken(5));  // nothing woke it: the bound ends it
}

// load_jpeg goes by file content, not by extension. A PNG saved under a .jpg name gives 0, and so
// does a file that does not exist.
TEST(QtImage, LoadsJpegFilesOnly) {
  QTemporaryDir directory;
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QString jpeg = directory.filePath("picture.jpg");
  const QString png = directory.filePath("disguised.jpg");
  ASSERT_TRUE(image.save(jpeg, "JPG"));
  ASSERT_TRUE(image.save(png, "PNG"));
  EXPECT_NE(qt_ui->load_jpeg(jpeg.toStdString()), 0u);
  EXPECT_EQ(qt_ui->load_jpeg(png.toStdString()), 0u);
  EXPECT_EQ(qt_ui->load_jpeg(directory.filePath("missing.jpg").toStdString()), 0u);
}

}  // namespace

// The platform is set before make_qt_ui, so Qt starts on its offscreen platform. InitGoogleTest
// runs first and strips gtest's own flags from argv before Qt sees it.
int main(int argc, char** argv) {
  // No display here: Qt draws into memory.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  const auto ui = host::make_qt_ui(argc, argv);
  // `ui` lives until main returns, so qt_ui stays valid for every test run by RUN_ALL_TESTS.
  qt_ui = ui.get();
  return RUN_ALL_TESTS();
}

// The user interface on Qt 6 Widgets: alerts as modal message boxes, the progress window loaded
// at run time from its interface description, and Qt's event loop.
#include "host/ui/qt_ui.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAbstractSlider>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUiLoader>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/ui/alert_text.h"
#include "host/ui/ui_description.h"

namespace host {
namespace {

constexpr const char* kJpegFormat = "JPG";
// The message box's own label for the informative text (stable since Qt 4).
constexpr const char* kInformativeLabelName = "qt_msgbox_informativelabel";
// The Cancel button a window gets while a wait offers it.
constexpr const char* kCancelButtonName = "klt50CancelButton";
constexpr int kExplanationMinimumWidth = 380;             // pixels
constexpr const char* kProgramName = "klt50-programmer";  // argv[0] when none is given

QString to_qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A dynamic property as the loader made it from the description, given back as the description
// wrote it, for control_id: text as its UTF-8 bytes, a number in decimal, under the name of the
// element that holds such a value. None for a property that is missing or of another type.
struct DescribedValue {
  std::string type;
  std::string text;
};
std::optional<DescribedValue> described(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QString:
      return DescribedValue{"string", value.toString().toStdString()};
    case QMetaType::QByteArray:
      return DescribedValue{"cstring", value.toByteArray().toStdString()};
    case QMetaType::Int:
      return DescribedValue{"number", std::to_string(value.toInt())};
    case QMetaType::UInt:
      return DescribedValue{"uint", std::to_string(value.toUInt())};
    case QMetaType::LongLong:
      return DescribedValue{"longlong", std::to_string(value.toLongLong())};
    case QMetaType::ULongLong:
      return DescribedValue{"ulonglong", std::to_string(value.toULongLong())};
    default:
      return std::nullopt;
  }
}

bool carries_id(const QWidget& widget, ControlId id) {
  const std::optional<DescribedValue> signature =
      described(widget.property(kControlSignatureProperty));
  const std::optional<DescribedValue> number = described(widget.property(kControlNumberProperty));
  if (!signature || !number) return false;
  return control_id(PropertyValue{signature->type, signature->text},
                    PropertyValue{number->type, number->text}) == id;
}

QMessageBox::Icon icon_for(AlertKind kind) {
  switch (kind) {
    case AlertKind::kNote:
      return QMessageBox::Information;
    case AlertKind::kCaution:
      return QMessageBox::Warning;
    case AlertKind::kPlain:
      break;
  }
  return QMessageBox::NoIcon;
}

// Keeps the user from closing the progress window: the update cannot be stopped half-way, and it
// closes the window itself when it is done.
class CloseGuard final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

class QtUi final : public UserInterface {
 public:
  QtUi(int& argc, char** argv) : argc_(argc) {
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
      args_.emplace_back(argv[i]);
    if (args_.empty()) args_.emplace_back(kProgramName);
    argc_ = static_cast<int>(args_.size());
    for (std::string& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    if (QApplication::instance() == nullptr)
      app_ = std::make_unique<QApplication>(argc_, argv_.data());
    // Our own loops run while no window is open (between the alerts); nothing must quit them.
    QApplication::setQuitOnLastWindowClosed(false);
    dispatcher_.store(QAbstractEventDispatcher::instance(), std::memory_order_release);
    wake_timer_ = std::make_unique<QTimer>();
    wake_timer_->setSingleShot(true);
    wake_timer_->setTimerType(Qt::PreciseTimer);
  }

  ~QtUi() override {
    for (auto& [ref, window] : windows_) delete window.data();
  }

  QtUi(const QtUi&) = delete;
  QtUi& operator=(const QtUi&) = delete;

  int standard_alert(AlertKind kind, std::string_view headline, std::string_view explanation,
                     AlertButtons buttons) override {
    QMessageBox box;
    const QString caption = to_qstring(alert_text_to_utf8(headline, false));
    box.setWindowTitle(caption);
    box.setIcon(icon_for(kind));
    box.setTextFormat(Qt::PlainText);
    box.setText(caption);
    box.setInformativeText(to_qstring(alert_text_to_utf8(explanation, true)));
    if (!detail_.empty()) box.setDetailedText(to_qstring(detail_));
    detail_.clear();
    if (auto* label = box.findChild<QLabel*>(kInformativeLabelName)) {
      label->setTextFormat(Qt::PlainText);
      // Wide enough that a sentence of the program's messages takes a line or two.
      label->setMinimumWidth(kExplanationMinimumWidth);
    }

    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
    switch (buttons) {
      case AlertButtons::kOk:
        first = box.addButton(QMessageBox::Ok);
        break;
      case AlertButtons::kOkCancel:
        first = box.addButton(QMessageBox::Ok);
        second = box.addButton(QMessageBox::Cancel);
        break;
      case AlertButtons::kYesNo:
        first = box.addButton(QMessageBox::Yes);
        second = box.addButton(QMessageBox::No);
        break;
    }
    box.setDefaultButton(first);
    box.setEscapeButton(second != nullptr ? second : first);
    // Asked to stop: no answer, as if the box had been closed (interrupt closes one on screen).
    if (interrupt_requested()) return escape_answer(buttons);
    box.exec();

    // Closing the box counts as its escape button.
    return box.clickedButton() == first ? 1 : escape_answer(buttons);
  }

  void set_alert_detail(std::string_view utf8_detail) override {
    detail_ = std::string(utf8_detail);
  }

  WindowRef create_window(std::string_view directory, std::string_view file,
                          std::string_view window_name) override {
    QFile description(to_qstring(description_path(directory, file)));
    if (!description.open(QIODevice::ReadOnly)) return 0;
    QUiLoader loader;
    QWidget* root = loader.load(&description);
    if (root == nullptr) return 0;

    const QString name = to_qstring(window_name);
    QWidget* window = root->objectName() == name ? root : root->findChild<QWidget*>(name);
    if (window == nullptr) {
      delete root;
      return 0;
    }
    if (window != root) {
      window->setParent(nullptr, Qt::Window);
      delete root;
    }
    window->installEventFilter(&close_guard_);
    const WindowRef ref = next_ref();
    windows_.emplace(ref, window);
    return ref;
  }

  void set_window_title(WindowRef ref, std::string_view utf8_title) override {
    if (QWidget* window = window_of(ref)) window->setWindowTitle(to_qstring(utf8_title));
  }

  void show_window(WindowRef ref) override {
    if (QWidget* window = window_of(ref)) {
      window->show();
      window->activateWindow();
      window->raise();
    }
  }

  void dispose_window(WindowRef ref) override {
    const auto found = windows_.find(ref);
    if (found == windows_.end()) return;
    std::erase_if(controls_, [ref](const auto& entry) { return entry.second.window == ref; });
    delete found->second.data();
    windows_.erase(found);
  }

  ControlRef find_control(WindowRef ref, ControlId id) override {
    QWidget* window = window_of(ref);
    if (window == nullptr) return 0;
    QList<QWidget*> candidates{window};
    candidates += window->findChildren<QWidget*>();
    const auto match = std::find_if(candidates.begin(), candidates.end(),
                                    [id](const QWidget* w) { return carries_id(*w, id); });
    if (match == candidates.end()) return 0;
    for (const auto& [control, entry] : controls_) {
      if (entry.widget == *match) return control;
    }
    const ControlRef control = next_ref();
    controls_.emplace(control, Control{ref, *match});
    return control;
  }

  void set_control_value(ControlRef ref, std::int16_t value) override {
    QWidget* control = control_of(ref);
    if (control == nullptr) return;
    if (auto* bar = qobject_cast<QProgressBar*>(control)) {
      // The bar's own range limits the value (a progress bar would ignore one outside it).
      bar->setValue(std::clamp<int>(value, std::min(bar->minimum(), bar->maximum()),
                                    std::max(bar->minimum(), bar->maximum())));
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
      slider->setValue(value);
    } else {
      control->setProperty("value", int{value});
    }
  }

  void set_control_text(ControlRef ref, std::string_view utf8_text) override {
    QWidget* control = control_of(ref);
    if (control == nullptr) return;
    const QString text = to_qstring(utf8_text);
    if (auto* label = qobject_cast<QLabel*>(control)) {
      label->setText(text);
    } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
      line->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      button->setText(text);
    } else {
      control->setProperty("text", text);
    }
  }

  void draw_control(ControlRef ref) override {
    if (QWidget* control = control_of(ref)) control->repaint();
  }

  void run_event_loop(std::uint32_t ms) override {
    if (ms == 0) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      return;
    }
    // Loops again should the loop end early (someone asked every loop to quit).
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = steady_clock::now(); now < deadline; now = steady_clock::now()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      QEventLoop loop;
      QTimer timer;
      timer.setSingleShot(true);
      timer.setTimerType(Qt::PreciseTimer);
      QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
      timer.start(static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
      loop.exec();
    }
  }

  // Handles events as they come until the clock is woken or the time is up. A wake from another
  // thread reaches the clock first, then wakes the dispatcher (wake below), whose wait for events
  // then returns; the timer ends the wait when the time is up.
  bool run_event_loop_until_woken(std::uint32_t ms) override {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (clock().sleep_until_woken(0)) return true;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return false;
      wake_timer_->start(static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }

  // From the thread that passes a signal on: the modal alert on screen, if any, is closed in the
  // main thread's loop, which counts as its escape button.
  void interrupt() override {
    if (QApplication::instance() == nullptr) return;
    QMetaObject::invokeMethod(
        QApplication::instance(),
        [] {
          if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        },
        Qt::QueuedConnection);
  }

  // A Cancel button under the window's controls (in its layout, when it has one).
  void offer_cancel(WindowRef ref, bool offered) override {
    QWidget* window = window_of(ref);
    if (window == nullptr) return;
    auto* button = window->findChild<QPushButton*>(kCancelButtonName);
    if (!offered) {
      delete button;
      return;
    }
    if (button != nullptr) return;
    button = new QPushButton(QObject::tr("Cancel"), window);
    button->setObjectName(kCancelButtonName);
    QObject::connect(button, &QPushButton::clicked, [] { request_interrupt(); });
    if (QLayout* layout = window->layout()) {
      layout->addWidget(button);
    } else {
      button->move(window->width() - button->sizeHint().width(),
                   window->height() - button->sizeHint().height());
    }
    button->show();
  }

  // The dispatcher's wakeUp is thread-safe and allocates nothing.
  void wake() override {
    if (QAbstractEventDispatcher* dispatcher = dispatcher_.load(std::memory_order_acquire)) {
      dispatcher->wakeUp();
    }
  }

  void wait_next_event(std::uint32_t max_wait_ms) override {
    // Handles what is pending, for at most the given time; returns at once when nothing is.
    QCoreApplication::processEvents(
        QEventLoop::AllEvents, static_cast<int>(std::min<std::uint32_t>(max_wait_ms, INT_MAX)));
  }

  ImageRef load_jpeg(std::string_view path) override {
    QImage image;
    if (!image.load(to_qstring(path), kJpegFormat)) return 0;
    const ImageRef ref = next_ref();
    images_.emplace(ref, std::move(image));
    return ref;
  }

 private:
  struct Control {
    WindowRef window;
    QPointer<QWidget> widget;
  };

  std::uint32_t next_ref() { return next_ref_++; }

  QWidget* window_of(WindowRef ref) const {
    const auto found = windows_.find(ref);
    return found != windows_.end() ? found->second.data() : nullptr;
  }

  QWidget* control_of(ControlRef ref) const {
    const auto found = controls_.find(ref);
    return found != controls_.end() ? found->second.widget.data() : nullptr;
  }

  // QApplication keeps references to argc and argv for its whole life.
  int argc_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::unique_ptr<QApplication> app_;  // none when the process had one already
  CloseGuard close_guard_;
  std::map<WindowRef, QPointer<QWidget>> windows_;
  std::map<ControlRef, Control> controls_;
  std::map<ImageRef, QImage> images_;
  std::uint32_t next_ref_ = 1;
  // The main thread's dispatcher, for wakes from other threads; the timer that bounds a wait.
  std::atomic<QAbstractEventDispatcher*> dispatcher_{nullptr};
  std::unique_ptr<QTimer> wake_timer_;
  std::string detail_;  // for the next alert  // made once the application exists
};

}  // namespace

std::unique_ptr<UserInterface> make_qt_ui(int& argc, char** argv) {
  return std::make_unique<QtUi>(argc, argv);
}

}  // namespace host

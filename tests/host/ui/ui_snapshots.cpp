// klt50-ui-snapshots: pictures of what the user sees, for the documentation. Runs the real program
// (RunApplication) on the Qt interface against the virtual KLT50 in a folder set up as a vendor
// ships it, and saves each alert and the progress window at 40% as PNG files.
//
// Usage: klt50-ui-snapshots [OUTPUT_DIRECTORY]   (default: docs/screenshots)
// Without a display it draws offscreen.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main.h"
#include "host/clock.h"
#include "host/host.h"
#include "host/midi/virtual/virtual_midi.h"
#include "host/ui/qt_ui.h"
#include "platform/maclib.h"
#include "tools/emulator/virtual_klt50.h"

namespace {

constexpr int kWatchIntervalMs = 10;
constexpr int kProgressShotPercent = 40;
constexpr qint64 kFirmwareFileSize = 65536;  // both hardware images
constexpr const char* kDefaultOutput = "docs/screenshots";
// The alerts in the order the program shows them on a good run.
const std::vector<QString> kAlertFiles = {"alert-close-applications.png",
                                          "alert-confirm-update.png", "alert-success.png"};
constexpr const char* kProgressFile = "progress-window.png";

bool write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The program's folder: the window description, the settings files and a firmware file. The
// image's content does not matter to the picture: the virtual device stores and reads back what
// it is sent.
bool make_app_folder(const QString& folder) {
  QByteArray firmware(kFirmwareFileSize, '\0');
  for (qint64 i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<char>(i * 7 + 3);
  const QByteArray settings =
      "[KLT50]\r\nbinfile=klt50-firmware.bin\r\ntitle=Vexa Firmware Update\r\n";
  return QFile::copy(QStringLiteral(KLT50_RESOURCES_DIR "main.ui"), folder + "/main.ui") &&
         write_file(folder + "/klt50-firmware.bin", firmware) &&
         write_file(folder + "/KLT50 Programmer.ini", settings) &&
         write_file(folder + "/Vexa Firmware Update.ini", settings);
}

// Watches the screen while the program runs: saves each alert and presses its default button,
// and saves the progress window once its bar reaches 40%.
class Photographer {
 public:
  explicit Photographer(QString output) : output_(std::move(output)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(kWatchIntervalMs);
  }

  bool took_everything() const {
    return progress_taken_ && alerts_ == static_cast<int>(kAlertFiles.size()) && saved_all_;
  }

 private:
  void save(QWidget& widget, const QString& name) {
    const QString path = output_ + "/" + name;
    const bool saved = widget.grab().save(path, "PNG");
    saved_all_ = saved_all_ && saved;
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
  }

  void look() {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (box != last_box_) {
        last_box_ = box;
        const QString name = alerts_ < static_cast<int>(kAlertFiles.size())
                                 ? kAlertFiles[static_cast<std::size_t>(alerts_)]
                                 : QString("alert-%1.png").arg(alerts_ + 1);
        ++alerts_;
        save(*box, name);
        box->defaultButton()->click();
      }
      return;
    }
    if (progress_taken_) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* bar = window->findChild<QProgressBar*>();
      if (window->objectName() != "MainWindow" || !window->isVisible() || bar == nullptr) continue;
      if (bar->value() >= kProgressShotPercent) {
        take_progress(*window);
      } else if (watched_bar_ != bar) {
        // The picture is taken the moment the bar is set, before the run moves on.
        watched_bar_ = bar;
        QObject::connect(bar, &QProgressBar::valueChanged, [this, window](int value) {
          if (value >= kProgressShotPercent) take_progress(*window);
        });
      }
    }
  }

  void take_progress(QWidget& window) {
    if (progress_taken_) return;
    progress_taken_ = true;
    save(window, kProgressFile);
  }

  QString output_;
  QTimer timer_;
  QPointer<QMessageBox> last_box_;
  QPointer<QProgressBar> watched_bar_;
  int alerts_ = 0;
  bool progress_taken_ = false;
  bool saved_all_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : kDefaultOutput;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && !host::qt_display_reachable()) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  host::SteadyClock clock;
  const auto ui = host::make_qt_ui(argc, argv);
  host::VirtualMidiService midi(clock);
  klt50::VirtualKlt50 device;
  midi.add_device(device.endpoints());

  QTemporaryDir folder;
  if (!folder.isValid() || !make_app_folder(folder.path()) || !QDir().mkpath(output)) {
    std::fprintf(stderr, "klt50-ui-snapshots: cannot set up %s\n", qPrintable(folder.path()));
    return 1;
  }
  copy_text(app_path, sizeof app_path, (folder.path() + "/").toLocal8Bit().constData());
  copy_text(app_title, sizeof app_title, "KLT50 Programmer");

  host::Installed installed(&clock, ui.get(), &midi);
  Photographer photographer(output);
  const bool updated = RunApplication();
  if (!updated || !photographer.took_everything()) {
    std::fprintf(stderr, "klt50-ui-snapshots: the run %s; not every picture was taken\n",
                 updated ? "worked" : "failed");
    return 1;
  }
  return 0;
}

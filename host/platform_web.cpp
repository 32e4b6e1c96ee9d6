// The host layer's start-up in a web page: the web clock, the page's interface and the browser's
// Web MIDI. A page has no signals to catch: its Cancel button asks the program to stop.
#include <memory>

#include "host/clock/web_clock.h"
#include "host/host.h"
#include "host/midi/webmidi/webmidi_service.h"
#include "host/platform.h"
#include "host/ui/web_ui.h"

namespace host {
namespace {

// Installs the clock, the interface and the MIDI service on creation, with the pump that hands
// the page's queued events to both after every wait; uninstalls and closes them on destruction.
class WebPlatform final : public Platform {
 public:
  WebPlatform()
      : clock_(static_cast<WebClock&>(system_clock())),
        ui_(make_web_ui()),
        midi_(open_webmidi_service()) {
    clock_.set_pump([this] {
      midi_->take_page_events();
      ui_->take_page_events();
    });
    install(&clock_, ui_.get(), midi_.get());
  }

  ~WebPlatform() override {
    install(nullptr, nullptr, nullptr);
    clock_.set_pump({});
    midi_.reset();
    ui_.reset();
  }

  WebPlatform(const WebPlatform&) = delete;
  WebPlatform& operator=(const WebPlatform&) = delete;

 private:
  WebClock& clock_;
  std::unique_ptr<WebUi> ui_;
  std::unique_ptr<WebMidiService> midi_;
};

}  // namespace

// The page's interface whatever the options: it has no terminal, and its alerts are answered in
// the page.
std::unique_ptr<Platform> start_platform(int& /*argc*/, char** /*argv*/,
                                         const PlatformOptions& /*options*/) {
  return std::make_unique<WebPlatform>();
}

}  // namespace host

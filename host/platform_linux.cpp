/*
 * Builds the Linux host platform by choosing a user interface first and then opening each MIDI
 * service the build includes. Only services that open are kept, so a missing ALSA sequencer or
 * JACK server leaves the list shorter instead of failing start-up. Both are then handed to an
 * InstalledPlatform.
 */
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "host/installed_platform.h"
#include "host/platform.h"
#include "host/ui/alerts_elsewhere.h"
#include "host/ui/terminal_ui.h"

// The build says which optional parts it has, each as 1 or 0.
#if !defined(KLT50_WITH_QT) || !defined(KLT50_WITH_JACK) || !defined(KLT50_WITH_ALSA)
#error "KLT50_WITH_QT, KLT50_WITH_JACK and KLT50_WITH_ALSA must be defined (1 or 0)"
#endif
#if KLT50_WITH_ALSA
#include "host/midi/alsa/alsa_service.h"
#endif
#if KLT50_WITH_JACK
#include "host/midi/jack/jack_service.h"
#endif
#if KLT50_WITH_QT
#include "host/ui/qt_ui.h"
#endif

namespace host {

std::unique_ptr<Platform> start_platform(int& argc, char** argv, const PlatformOptions& options) {
  std::unique_ptr<UserInterface> ui;
#if KLT50_WITH_QT
  // Qt is tried only when the terminal was not asked for and a display answers; otherwise ui stays
  // null for the fallback below.
  if (!options.terminal && qt_display_reachable()) {
    ui = make_qt_ui(argc, argv);
    if (options.answer_first) {
      // With answer_first, the Qt interface is wrapped so that alerts go to a terminal interface
      // built to answer them.
      ui = std::make_unique<AlertsElsewhere>(std::move(ui), make_terminal_ui(stdin, stdout, true));
    }
  }
#else
  // Built without Qt: the terminal is the only interface.
  static_cast<void>(argc);
  static_cast<void>(argv);
#endif
  // Reached when Qt is absent from the build, was refused, or found no display.
  if (!ui) ui = make_terminal_ui(stdin, stdout, options.answer_first);

  std::vector<std::unique_ptr<MidiService>> services;
#if KLT50_WITH_ALSA
  if (auto alsa = open_alsa_service()) services.push_back(std::move(alsa));
#endif
#if KLT50_WITH_JACK
  if (auto jack = open_jack_service()) services.push_back(std::move(jack));
#endif
  // An empty service list is allowed; the program then simply finds no device.
  return std::make_unique<InstalledPlatform>(std::move(ui), std::move(services));
}

}  // namespace host

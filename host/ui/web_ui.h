// The user interface in a web page: alerts as modal <dialog>s, the progress window as a panel of
// the page, built from the same interface description as the other interfaces' windows.
#pragma once

#include <memory>

#include "host/ui.h"

namespace host {

class WebUi : public UserInterface {
 public:
  // Hands what the page's handlers queued to the program: the Cancel button pressed asks the
  // program to stop (host::request_interrupt). The web clock's pump, after every wait.
  virtual void take_page_events() = 0;
};

std::unique_ptr<WebUi> make_web_ui();

}  // namespace host

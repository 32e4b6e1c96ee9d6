// The clock in a web page. The program runs straight through on the page's one thread, as it does
// on a desktop, and a page may never block: every wait (emscripten's ASYNCIFY) hands the thread
// back to the browser, which goes on with the page, and the program resumes where it waited once
// the time is up or the page wakes it. The page's event handlers (MIDI input, ports coming and
// going, a button pressed) only queue what they were told and wake the program; nothing calls
// into the program while it waits. After every wait the clock's pump hands what was queued to the
// program, on its own thread, before the wait returns.
#pragma once

#include <cstdint>
#include <functional>

#include "host/clock.h"

namespace host {

// The page's side is the object `klt50` that the page hands to the program's instance
// (web/program_host.js): its clock part keeps the page's wakes and runs the timers.
class WebClock final : public Clock {
 public:
  // performance.now(), in whole milliseconds.
  std::uint64_t now_ms() override;
  // The browser runs for at least `ms` milliseconds; a wake does not end it.
  void sleep_ms(std::uint32_t ms) override;
  // The browser handles what is pending (one task), without a timer's delay.
  void relax() override;
  // From the program (the MIDI transport's read procedure, a send's completion): ends the next
  // wait at once. The page's handlers wake through the page's own side.
  void wake() override;
  // The browser runs until the page wakes the program, or for `ms` milliseconds; a wake that came
  // before the call, from either side, ends it at once without handing the thread back.
  bool sleep_until_woken(std::uint32_t ms) override;

  // What runs after every wait, before it returns: hands what the page's handlers queued to the
  // program. Empty: nothing.
  void set_pump(std::function<void()> pump);

 private:
  void pump();

  bool woken_ = false;  // one thread: the page's
  std::function<void()> pump_;
  bool pumping_ = false;
};

}  // namespace host

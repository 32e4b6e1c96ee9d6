// See web_clock.h. The page's side of every call is `Module.klt50.clock` (web/program_host.js).
#include "host/clock/web_clock.h"

#include <emscripten.h>

#include <utility>

namespace host {
namespace {

// The longest timer a browser keeps: a longer one fires at once.
constexpr std::uint32_t kLongestTimerMs = 0x7FFFFFFF;

EM_JS(int, js_take_wake, (), { return Module.klt50.clock.takeWake() ? 1 : 0; });

// After each wait the page notes how much of the program's stack ASYNCIFY kept while it waited
// (what ASYNCIFY_STACK_SIZE must hold: web/CMakeLists.txt), from the wait's data.
EM_ASYNC_JS(int, js_wait, (std::uint32_t ms), {
  const woken = await Module.klt50.clock.wait(ms);
  Module.klt50.noteWait(HEAP32, Asyncify.currData);
  return woken ? 1 : 0;
});

EM_ASYNC_JS(void, js_pause, (std::uint32_t ms), {
  await Module.klt50.clock.pause(ms);
  Module.klt50.noteWait(HEAP32, Asyncify.currData);
});

EM_ASYNC_JS(void, js_yield, (), {
  await Module.klt50.clock.yieldOnce();
  Module.klt50.noteWait(HEAP32, Asyncify.currData);
});

std::uint32_t timer_ms(std::uint32_t ms) {
  return ms < kLongestTimerMs ? ms : kLongestTimerMs;
}

}  // namespace

Clock& system_clock() {
  static WebClock clock;
  return clock;
}

std::uint64_t WebClock::now_ms() {
  return static_cast<std::uint64_t>(emscripten_get_now());
}

void WebClock::sleep_ms(std::uint32_t ms) {
  if (ms > 0) js_pause(timer_ms(ms));
  pump();
}

void WebClock::relax() {
  js_yield();
  pump();
}

void WebClock::wake() {
  woken_ = true;
}

bool WebClock::sleep_until_woken(std::uint32_t ms) {
  // Both sides' wakes are taken: the pump below hands over whatever they announced.
  bool woken = std::exchange(woken_, false);
  woken = js_take_wake() != 0 || woken;
  if (!woken && ms > 0) woken = js_wait(timer_ms(ms)) != 0;
  pump();
  // What the pump handed over may have woken the program: that wake is this one.
  return std::exchange(woken_, false) || woken;
}

void WebClock::set_pump(std::function<void()> pump) {
  pump_ = std::move(pump);
}

void WebClock::pump() {
  // A pump never waits, but a read procedure might ask the clock for the time: no pump within one.
  if (!pump_ || pumping_) return;
  pumping_ = true;
  pump_();
  pumping_ = false;
}

}  // namespace host

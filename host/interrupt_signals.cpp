#include "host/interrupt_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "host/host.h"

namespace host {
namespace {

constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};

// The write end of the pipe, for the handler; -1 while no object lives.
std::atomic<int> signal_pipe{-1};

extern "C" void on_signal(int /*signal*/) {
  const int saved = errno;
  const int fd = signal_pipe.load();
  const char byte = 1;
  if (fd >= 0) {
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

class PipedSignals final : public InterruptSignals {
 public:
  PipedSignals(int read_end, int write_end) : read_end_(read_end), write_end_(write_end) {
    signal_pipe.store(write_end_);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = &on_signal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;  // the program's own calls go on; the thread passes it on
      sigaction(kSignals[i], &action, &previous_[i]);
    }
    watcher_ = std::thread([this] { watch(); });
  }

  ~PipedSignals() override {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
      sigaction(kSignals[i], &previous_[i], nullptr);
    signal_pipe.store(-1);
    ::close(write_end_);  // the watcher sees the pipe end and returns
    watcher_.join();
    ::close(read_end_);
  }

  PipedSignals(const PipedSignals&) = delete;
  PipedSignals& operator=(const PipedSignals&) = delete;

 private:
  // Passes every signal on until the pipe's write end is closed.
  void watch() {
    for (;;) {
      pollfd fd{read_end_, POLLIN, 0};
      if (::poll(&fd, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      char bytes[16];
      const ssize_t got = ::read(read_end_, bytes, sizeof bytes);
      if (got == 0) return;  // closed: the program ends
      if (got > 0) request_interrupt();
    }
  }

  const int read_end_;
  const int write_end_;
  std::array<struct sigaction, kSignals.size()> previous_{};
  std::thread watcher_;
};

}  // namespace

std::unique_ptr<InterruptSignals> catch_interrupt_signals() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  // A handler must never block: a full pipe drops the byte (one is enough).
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  return std::make_unique<PipedSignals>(ends[0], ends[1]);
}

}  // namespace host

// SIGINT and SIGTERM under the program's signal catching: a real signal raised in this process
// becomes a request to stop, and never reaches the handling that was there before; once the
// catching ends, that handling is back.
#include "host/interrupt_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>

#include "host/host.h"

namespace {

std::atomic<int> earlier_handler_calls{0};

extern "C" void earlier_handler(int /*signal*/) {
  earlier_handler_calls.fetch_add(1);
}

class InterruptSignalCatching : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    host::reset_interrupt();
    earlier_handler_calls.store(0);
    previous_ = std::signal(GetParam(), earlier_handler);
    ASSERT_NE(previous_, SIG_ERR);
  }
  void TearDown() override {
    std::signal(GetParam(), previous_);
    host::reset_interrupt();
  }

 private:
  void (*previous_)(int) = SIG_DFL;
};

TEST_P(InterruptSignalCatching, ARaisedSignalIsARequestToStop) {
  std::unique_ptr<host::InterruptSignals> catching = host::catch_interrupt_signals();
  ASSERT_NE(catching, nullptr);
  ASSERT_EQ(std::raise(GetParam()), 0);
  EXPECT_EQ(earlier_handler_calls.load(), 0) << "the signal went to the earlier handling";
  // The handler has passed the signal into the pipe before raise returned; the catching's thread
  // reads all that the pipe holds before it sees the pipe's end, so once the catching has ended,
  // the request has been made: no waiting.
  catching.reset();
  EXPECT_TRUE(host::interrupt_requested());

  host::reset_interrupt();
  ASSERT_EQ(std::raise(GetParam()), 0);
  EXPECT_EQ(earlier_handler_calls.load(), 1) << "the earlier handling is not back";
  EXPECT_FALSE(host::interrupt_requested());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptSignalCatching, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return std::string(param_info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

}  // namespace

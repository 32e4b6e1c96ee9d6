// A JACK server of a test's own: jackd with the dummy backend under a name no other test process
// uses, started on construction and stopped on destruction.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace testsupport {

// "<prefix>-<pid>-<n>": unique per test process and per call.
std::string unique_server_name(const std::string& prefix);

// Whether jackd can be found on PATH.
bool jackd_available();

// Whether a client can connect to the server `name` right now (never starts one).
bool jack_server_answers(const std::string& name);

// Starts "jackd --no-realtime -n <name> -d dummy -r 48000 -p <period_frames>" with its output in
// `log_path`; returns its pid, or -1. The server gets SIGTERM when the calling thread ends (the
// test process dies), so that no server outlives its test.
pid_t spawn_jackd(const std::string& name, int period_frames, const std::string& log_path);

// Gives up the entry that a server of this name, now gone, left in libjack's server registry
// (which holds at most 8, dead ones included); does nothing when there is none. No client of the
// old server may still be open in this process.
void release_registry_entry(const std::string& name);

// Frees the entries of every server of this user that no longer answers.
void release_dead_registry_entries();

class PrivateJackServer {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kDefaultPeriodFrames = 256;
  // How long a starting server may take before a client can connect.
  static constexpr std::chrono::seconds kStartTimeout{10};
  // How long a stopping server may take before it is killed.
  static constexpr std::chrono::seconds kStopTimeout{5};

  // Starts "jackd --no-realtime -n <name> -d dummy -r 48000 -p <period_frames>" and waits until
  // a client can connect; running() tells whether it did, error() why not. When the server
  // registry is full of servers that are gone, their entries are freed and the start is retried.
  explicit PrivateJackServer(int period_frames = kDefaultPeriodFrames,
                             const std::string& prefix = "klt50-test");
  // Stops the server and frees its entry in libjack's server registry. Every client of the
  // server in this process must be closed by then.
  ~PrivateJackServer();
  PrivateJackServer(const PrivateJackServer&) = delete;
  PrivateJackServer& operator=(const PrivateJackServer&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  // The server's own output so far (its log file).
  std::string log() const;

  // Sends `signal` to the server and returns at once (SIGKILL: it dies without a word to its
  // clients); kill_now or the destructor reaps it.
  void signal(int signal_number);
  // Ends the server at once with `signal` and reaps it.
  void kill_now(int signal_number);
  // Stops it politely (SIGTERM, then SIGKILL after kStopTimeout).
  void stop();

 private:
  std::string name_;
  std::string log_path_;
  pid_t pid_ = -1;
  std::string error_;
};

// A test with a private server of its own. Skips when jackd is not installed; fails when the
// server does not come up.
class JackServerTest : public ::testing::Test {
 protected:
  // JACK's deadlines are real time. Under ThreadSanitizer every process callback runs several
  // times slower and misses 5 ms deadlines (the server then logs XRuns and a client reads a port
  // buffer that its writer has not cleared yet: messages arrive twice), so the period is longer;
  // not much longer, for the identity reply must still come back within discovery's 100 ms.
#if defined(__SANITIZE_THREAD__)
  static constexpr int kTestPeriodFrames = 1024;
#else
  static constexpr int kTestPeriodFrames = PrivateJackServer::kDefaultPeriodFrames;
#endif

  void SetUp() override;
  void TearDown() override;
  virtual int period_frames() const {
    return kTestPeriodFrames;
  }

  std::unique_ptr<PrivateJackServer> server_;
};

}  // namespace testsupport

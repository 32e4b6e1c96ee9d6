// klt50-emulator on a private JACK server (dummy backend, no real-time): found under its ports,
// answers a small JACK client, and prints its summary when it is stopped. Runs in real time, so
// it lives apart from the unit tests; skipped when jackd is not installed.
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulator/device_fixture.h"

// posix_spawn is given this process's environment, so each child inherits PATH and every other
// variable.
extern char** environ;

namespace klt50_test {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Generous bounds for a loaded machine; the exchanges themselves take milliseconds.
constexpr auto kServerStartLimit = std::chrono::seconds(10);
// How long exchange and send_only wait, and how long the vanish test waits for the emulator's
// ports to disappear.
constexpr auto kReplyLimit = std::chrono::seconds(5);
// How long wait_exit waits for a child to end. In stop, it is also the grace period after SIGTERM
// before SIGKILL.
constexpr auto kExitLimit = std::chrono::seconds(10);
// The sleep between checks in every polling loop in this file.
constexpr auto kPollStep = std::chrono::milliseconds(20);
// The packet size the emulator is given in the packet test.
constexpr std::size_t kLongEvent = 100;

// Returns the first executable file of that name found in PATH's directories, searched in order,
// or an empty string. When PATH is unset, it searches /usr/bin and then /bin.
std::string find_in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A child process with its stdout on a pipe, or its stdout and stderr in a log file.
struct Child {
  // pid is -1 when no child has been started or it has been reaped. out is the read end of the
  // stdout pipe, or -1 when output goes to a log.
  pid_t pid = -1;
  int out = -1;
  // Everything read from the pipe so far. read_until only appends to it, so text found by one call
  // is still there for the next.
  std::string output;

  bool start(const std::vector<std::string>& args, const std::string& log = {}) {
    // With no log path, the child's stdout goes into a pipe that read_until reads. With a log
    // path, stdout and stderr both go to that file.
    const bool capture = log.empty();
    std::vector<char*> argv;
    // posix_spawn wants a null-terminated array of non-const pointers. The strings in args outlive
    // the call, so their c_str pointers stay valid.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
      if (pipe(pipe_fds) != 0) return false;
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
      // Both original pipe descriptors are closed in the child after the dup2, so the child keeps
      // only its stdout copy of the write end.
      posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
      posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else {
      // The log is opened as stdout first, and stderr is then duplicated from it. The reverse
      // order would leave stderr on the parent's stream.
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
      // The parent closes its own write end. Once the child exits, read then returns 0 and
      // read_until stops instead of waiting out its limit.
      close(pipe_fds[1]);
      out = pipe_fds[0];
    }
    // A failed spawn leaves pid at -1, so stop sends no signal.
    if (result != 0) pid = -1;
    return result == 0;
  }

  // Reads stdout until `text` appears, the pipe closes, or the limit passes.
  bool read_until(const std::string& text, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    // The output is searched before any read, so text captured by an earlier call makes this
    // return true at once.
    while (output.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{out, POLLIN, 0};
      // On a poll timeout or interruption, the loop goes back to the top, where the remaining time
      // is checked again.
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out, buffer, sizeof buffer);
      // A return of zero or less means the pipe is closed. The text may still be in what was
      // appended before, hence the final search.
      if (n <= 0) return output.find(text) != std::string::npos;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits for the exit; -1 when it did not come within the limit.
  int wait_exit(Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      // WNOHANG keeps each check from blocking, so the limit holds. The loop checks every
      // kPollStep.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        // A child ended by a signal gives 128 plus the signal number, as shells report it.
        // SIGTERM, for example, gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(kPollStep);
    }
    return -1;
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      // The child gets kExitLimit to end after SIGTERM. If it does not, it is killed and reaped
      // with a blocking waitpid.
      if (wait_exit(kExitLimit) < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      pid = -1;
    }
    if (out >= 0) close(out);
    out = -1;
  }
};

// A JACK client that sends one message at a time and records every byte it receives.
class TestClient {
 public:
  // Opens a client named klt50-test on the named server and never starts a server. A false result
  // lets SetUp call open again until the server accepts it.
  bool open(const std::string& server) {
    jack_status_t status{};
    client_ = jack_client_open("klt50-test",
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (client_ == nullptr) return false;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &TestClient::process, this);
    // The client is activated last, after both ports and the process callback are in place.
    return in_ != nullptr && out_ != nullptr && jack_activate(client_) == 0;
  }

  // The fixed names assume the emulator registered as KLT50 with ports "in" and "out".
  // start_emulator calls this only after the emulator's ready line.
  bool connect_to_emulator() {
    return jack_connect(client_, "klt50-test:out", "KLT50:in") == 0 &&
           jack_connect(client_, "KLT50:out", "klt50-test:in") == 0;
  }

  // Sends `message` and returns every byte received after it up to and including the first F7
  // (real-time bytes left out); empty when none came within the limit.
  Bytes exchange(const Bytes& message) {
    // Bytes below this index arrived before the message was sent, so the reply is looked for only
    // from here on.
    const std::size_t start = received_.load(std::memory_order_acquire);
    // outgoing_ and its length are written before send_ is stored with release. The process
    // callback loads send_ with acquire, so it sees the whole message.
    std::copy(message.begin(), message.end(), outgoing_.begin());
    outgoing_length_ = message.size();
    send_.store(true, std::memory_order_release);
    const auto end = Clock::now() + kReplyLimit;
    while (Clock::now() < end) {
      const std::size_t now = received_.load(std::memory_order_acquire);
      Bytes reply;
      // Each pass rebuilds the reply from start, skips bytes F8 and above, and stops at the first
      // F7. For example, receiving F0 00 01 03 F8 F7 gives F0 00 01 03 F7.
      for (std::size_t i = start; i < now; ++i) {
        if (incoming_[i] >= 0xF8) continue;
        reply.push_back(incoming_[i]);
        if (incoming_[i] == 0xF7) return reply;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }

  // Sends `message` and returns once the process callback has written it.
  void send_only(const Bytes& message) {
    std::copy(message.begin(), message.end(), outgoing_.begin());
    outgoing_length_ = message.size();
    send_.store(true, std::memory_order_release);
    const auto end = Clock::now() + kReplyLimit;
    // Waits until the callback has cleared send_ or the limit passes. It never waits for a reply.
    while (send_.load(std::memory_order_acquire) && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Every byte received so far, real-time bytes included.
  Bytes raw() const {
    const std::size_t length = received_.load(std::memory_order_acquire);
    return Bytes(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(length));
  }
  // Events received that were longer than kLongEvent bytes.
  int long_events() const { return long_events_.load(); }

  bool port_exists(const char* name) const { return jack_port_by_name(client_, name) != nullptr; }

  void close() {
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
  }
  ~TestClient() { close(); }

 private:
  // Runs on JACK's process thread. It appends every incoming event's bytes to incoming_ and stops
  // copying once all 65536 bytes are used. It then publishes the new length with release, so
  // exchange and raw read only written bytes.
  static int process(jack_nframes_t nframes, void* arg) {
    auto* self = static_cast<TestClient*>(arg);
    void* in = jack_port_get_buffer(self->in_, nframes);
    std::size_t length = self->received_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0, n = jack_midi_get_event_count(in); i < n; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) != 0) continue;
      // Oversized events are counted before copying. The packet test expects none, because the
      // emulator was given kLongEvent as its packet size.
      if (event.size > kLongEvent) self->long_events_.fetch_add(1);
      for (std::size_t k = 0; k < event.size && length < self->incoming_.size(); ++k) {
        self->incoming_[length++] = event.buffer[k];
      }
    }
    self->received_.store(length, std::memory_order_release);

    void* out = jack_port_get_buffer(self->out_, nframes);
    // The output buffer is cleared every cycle, so a message goes out in exactly one cycle and
    // nothing is sent otherwise.
    jack_midi_clear_buffer(out);
    if (self->send_.load(std::memory_order_acquire)) {
      // The whole message is written as one event at frame 0, then send_ is cleared. send_only
      // waits for that clearing.
      jack_midi_event_write(out, 0, self->outgoing_.data(), self->outgoing_length_);
      self->send_.store(false, std::memory_order_release);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  // Written only by process. received_ holds how many of its bytes are filled.
  std::array<std::uint8_t, 1 << 16> incoming_{};
  std::atomic<std::size_t> received_{0};
  std::array<std::uint8_t, 2048> outgoing_{};
  std::size_t outgoing_length_ = 0;
  // Set by the test thread once outgoing_ holds a message, and cleared by process after writing
  // it.
  std::atomic<bool> send_{false};
  std::atomic<int> long_events_{0};
};

// Takes the place of JACK's error and info output, so the failed attempts to reach a server that
// is not up yet print nothing.
void quiet(const char*) {}

class EmulatorOnJack : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string jackd_path = find_in_path("jackd");
    if (jackd_path.empty()) GTEST_SKIP() << "jackd is not installed";
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    // The server name carries this process's id, so runs in parallel do not share a server.
    // remove_server_semaphores also matches files by this name.
    server_ = "klt50-emu-test-" + std::to_string(getpid());
    jackd_log_ = (std::filesystem::temp_directory_path() / (server_ + ".log")).string();
    // The dummy backend at 48000 Hz with 256-frame periods needs no sound hardware, and
    // --no-realtime needs no real-time scheduling. jackd's output goes to the log, which is shown
    // if the server never comes up.
    ASSERT_TRUE(jackd_.start(
        {jackd_path, "--no-realtime", "-n", server_, "-d", "dummy", "-r", "48000", "-p", "256"},
        jackd_log_));
    const auto end = Clock::now() + kServerStartLimit;
    // The server accepts clients only some time after jackd starts, so open is retried every
    // kPollStep. The ASSERT inside the loop ends SetUp once kServerStartLimit has passed.
    while (!client_.open(server_)) {
      ASSERT_LT(Clock::now(), end) << "the private JACK server did not come up:\n"
                                   << read_file(jackd_log_);
      std::this_thread::sleep_for(kPollStep);
    }
  }

  void TearDown() override {
    // Teardown goes client first, then emulator, then jackd, so both clients are gone before their
    // server stops.
    client_.close();
    emulator_.stop();
    jackd_.stop();
    remove_server_semaphores();
    if (!jackd_log_.empty()) std::filesystem::remove(jackd_log_);
  }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // jackd leaves a semaphore file in /dev/shm for every client it had; the server's name is ours
  // alone, so what carries it can go.
  void remove_server_semaphores() {
    std::error_code error;
    // A file is removed only if its name starts with "jack_sem." and holds the server name between
    // underscores, for example "_klt50-emu-test-4242_". Errors land in error and are ignored, so a
    // missing /dev/shm just skips this step.
    const std::string marker = "_" + server_ + "_";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("jack_sem.", 0) == 0 && name.find(marker) != std::string::npos) {
        std::filesystem::remove(entry.path(), error);
      }
    }
  }

  void start_emulator(std::vector<std::string> options) {
    std::vector<std::string> args = {KLT50_EMULATOR_PATH, "--jack", "--server", server_};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_TRUE(emulator_.start(args));
    // connect_to_emulator needs the emulator's ports, so it comes after the ready line. A failed
    // wait prints everything the emulator wrote.
    ASSERT_TRUE(emulator_.read_until("ready\n", kServerStartLimit)) << emulator_.output;
    ASSERT_TRUE(client_.connect_to_emulator());
  }

  std::string server_;
  std::string jackd_log_;
  Child jackd_;
  Child emulator_;
  TestClient client_;
};

TEST_F(EmulatorOnJack, AnswersIdentityWriteAndReadAndReportsAtSigterm) {
  start_emulator({"--hw-version", "3"});
  // With --hw-version 3, the identity reply carries 0x03.
  EXPECT_EQ(client_.exchange(identity_query()), (Bytes{0xF0, 0x00, 0x01, 0x03, 0xF7}));
  const Bytes block = pattern_block(5);
  EXPECT_EQ(client_.exchange(frame(CMD_WRITE_BLOCK, 0x2000, block)), ack(CMD_WRITE_BLOCK));
  EXPECT_EQ(client_.exchange(frame(CMD_READ_BLOCK, 0x2000)), read_back(block));

  // The exit is awaited first, so the summary is complete in the pipe when it is read up to
  // "dropped messages".
  kill(emulator_.pid, SIGTERM);
  EXPECT_EQ(emulator_.wait_exit(kExitLimit), 0);
  emulator_.read_until("dropped messages", kExitLimit);
  EXPECT_THAT(emulator_.output, HasSubstr("commands: identity 1, init 0, erase 0, write 1, read 1, "
                                          "checksum 0, finish 0\n"));
  EXPECT_THAT(emulator_.output, HasSubstr("bad frames: 0\n"));
  // The expected flash hash comes from a fresh in-process device given the same write frame. The
  // emulator's flash must therefore hold that one write and nothing else.
  klt50::Klt50Device expected;
  const Bytes write = frame(CMD_WRITE_BLOCK, 0x2000, block);
  expected.on_message(write.data(), write.size());
  EXPECT_THAT(emulator_.output, HasSubstr("flash sha256: " + expected.flash_sha256() + "\n"));
}

TEST_F(EmulatorOnJack, SplitsRepliesIntoPacketsAndPutsNoiseOnlyAfterTheF7) {
  start_emulator(
      {"--packet-size", std::to_string(kLongEvent), "--realtime-noise", "--baud", "31250"});
  const Bytes block = pattern_block(6);
  EXPECT_EQ(client_.exchange(frame(CMD_WRITE_BLOCK, 0x3000, block)), ack(CMD_WRITE_BLOCK));
  EXPECT_EQ(client_.exchange(frame(CMD_READ_BLOCK, 0x3000)), read_back(block));
  Bytes bad = frame(CMD_ERASE, 0);
  // Overwriting one byte makes the erase frame a bad frame. It gets no reply, and the summary must
  // count it as "bad frames: 1".
  bad[4] = 0x10;
  client_.send_only(bad);  // no reply: the next one is the identity's
  // No --hw-version was given, so the identity reply carries 0x01.
  EXPECT_EQ(client_.exchange(identity_query()), (Bytes{0xF0, 0x00, 0x01, 0x01, 0xF7}));

  // Raw, the read-back came as 516 bytes with F8 right behind its F7, then an FE.
  const Bytes raw = client_.raw();
  // The expected raw stream is the ack, then F8 and FE, then the read-back and the same pair
  // again. Noise comes only after an F7. Only this prefix is compared, because the identity
  // exchange and more noise may follow.
  Bytes expected = ack(CMD_WRITE_BLOCK);
  expected.insert(expected.end(), {0xF8, 0xFE});
  const Bytes read = read_back(block);
  expected.insert(expected.end(), read.begin(), read.end());
  expected.insert(expected.end(), {0xF8, 0xFE});
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + std::min(raw.size(), expected.size())), expected);
  // No event was longer than kLongEvent bytes, so the read-back arrived split into packets.
  EXPECT_EQ(client_.long_events(), 0);

  kill(emulator_.pid, SIGTERM);
  EXPECT_EQ(emulator_.wait_exit(kExitLimit), 0);
  emulator_.read_until("dropped messages", kExitLimit);
  EXPECT_THAT(emulator_.output, HasSubstr("bad frames: 1\n"));
}

TEST_F(EmulatorOnJack, VanishingClosesTheClient) {
  start_emulator({"--vanish-after", "1"});
  EXPECT_EQ(client_.exchange(frame(CMD_WRITE_BLOCK, 0x2000, pattern_block(1))),
            ack(CMD_WRITE_BLOCK));
  // With --vanish-after 1, the first write is answered. The second is sent without waiting for a
  // reply, and the summary must still count a single write.
  client_.send_only(frame(CMD_WRITE_BLOCK, 0x2100, pattern_block(2)));
  const auto end = Clock::now() + kReplyLimit;
  // Polls until KLT50:in is gone from the server or kReplyLimit passes.
  while (client_.port_exists("KLT50:in") && Clock::now() < end)
    std::this_thread::sleep_for(kPollStep);
  EXPECT_FALSE(client_.port_exists("KLT50:in"));
  EXPECT_FALSE(client_.port_exists("KLT50:out"));

  kill(emulator_.pid, SIGTERM);
  EXPECT_EQ(emulator_.wait_exit(kExitLimit), 0);
  emulator_.read_until("dropped messages", kExitLimit);
  EXPECT_THAT(emulator_.output, HasSubstr("write 1,"));
  EXPECT_THAT(emulator_.output, HasSubstr("vanished: yes\n"));
}

TEST_F(EmulatorOnJack, EndsWithItsSummaryWhenTheServerShutsDown) {
  start_emulator({});
  EXPECT_EQ(client_.exchange(identity_query()), (Bytes{0xF0, 0x00, 0x01, 0x01, 0xF7}));
  // Stopping jackd takes the server away from under the emulator. It must still exit with status 0
  // and print its summary.
  jackd_.stop();
  EXPECT_EQ(emulator_.wait_exit(kExitLimit), 0);
  emulator_.read_until("dropped messages", kExitLimit);
  EXPECT_THAT(emulator_.output, HasSubstr("commands: identity 1,"));
}

}  // namespace
}  // namespace klt50_test

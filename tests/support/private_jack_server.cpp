#include "tests/support/private_jack_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/jack_setup_lock.h"

extern char** environ;

namespace testsupport {
namespace {

constexpr auto kConnectPoll = std::chrono::milliseconds(20);
constexpr auto kReapPoll = std::chrono::milliseconds(10);

std::atomic<bool> jack_messages_quiet{false};
void print_jack_error(const char* message) {
  if (!jack_messages_quiet.load()) std::fprintf(stderr, "JACK: %s\n", message);
}
void drop_jack_message(const char*) {}

// Waits for the child to end, at most `timeout`; true when it has been reaped.
bool reap(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kReapPoll);
  }
}

// A server that was killed cannot remove its sockets and semaphores; they carry its name.
void remove_leftovers(const std::string& name) {
  const std::string marker = "_" + name + "_";
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return;
  std::vector<std::string> doomed;
  while (const dirent* entry = readdir(dir)) {
    const std::string file = entry->d_name;
    if (file.rfind("jack", 0) == 0 && file.find(marker) != std::string::npos) {
      doomed.push_back("/dev/shm/" + file);
    }
  }
  closedir(dir);
  for (const auto& path : doomed) unlink(path.c_str());
}

// The metadata database that every server and client opens (and every server deletes when it
// ends). A process that died while creating it leaves a region file empty, and everyone who opens
// it after that dies of SIGBUS, servers included. Removes it then, or with `always` in any case;
// the caller holds the setup lock.
void repair_metadata_database(bool always) {
  const std::string dir = "/dev/shm/jack_db-" + std::to_string(getuid());
  DIR* entries = opendir(dir.c_str());
  if (entries == nullptr) return;
  std::vector<std::string> files;
  bool broken = always;
  while (const dirent* entry = readdir(entries)) {
    const std::string file = entry->d_name;
    if (file == "." || file == "..") continue;
    files.push_back(dir + "/" + file);
    struct stat info {};
    if (file.rfind("__db.", 0) == 0 && stat(files.back().c_str(), &info) == 0 &&
        info.st_size == 0) {
      broken = true;
    }
  }
  closedir(entries);
  if (!broken) return;
  for (const auto& path : files) unlink(path.c_str());
  rmdir(dir.c_str());
}

// libjack keeps a registry of running servers (at most 8) in shared memory. A server that is
// killed, or that is stopped while a client is busy, can leave its entry behind, and the entries
// of dead servers count against the limit until a server of the same name starts again. Each
// entry holds "jack-<uid>:<name>:".
bool registry_holds(const std::string& name) {
  std::ifstream in("/dev/shm/jack-shm-registry", std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string entry = "jack-" + std::to_string(getuid()) + ":" + name + ":";
  return bytes.str().find(entry + '\0') != std::string::npos;
}

// The names of every server in the registry ("jack-<uid>:<name>:" entries of this user).
std::vector<std::string> registry_names() {
  std::ifstream in("/dev/shm/jack-shm-registry", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  const std::string prefix = "jack-" + std::to_string(getuid()) + ":";
  std::vector<std::string> names;
  for (std::size_t at = text.find(prefix); at != std::string::npos;
       at = text.find(prefix, at + 1)) {
    const std::size_t end = text.find(":\0", at + prefix.size());
    if (end != std::string::npos)
      names.push_back(text.substr(at + prefix.size(), end - at - prefix.size()));
  }
  return names;
}

}  // namespace

pid_t spawn_jackd(const std::string& name, int period_frames, const std::string& log_path) {
  const std::string rate = std::to_string(PrivateJackServer::kSampleRate);
  const std::string period = std::to_string(period_frames);
  std::vector<std::string> args = {"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", rate,
                                   "-p",    period};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid != 0) return pid;  // the parent, or -1
  // The child: only async-signal-safe calls until exec. The server is ended politely when the
  // test process dies (a crash, a sanitizer's abort), so that none is left running.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
      dup2(out, STDERR_FILENO) < 0) {
    _exit(1);
  }
  execvp("jackd", argv.data());
  _exit(127);
}

void release_registry_entry(const std::string& name) {
  const JackSetupLock lock;
  if (!registry_holds(name)) return;
  // A server of the same name takes the dead entry over; stopped cleanly, it gives it up.
  const pid_t pid = spawn_jackd(name, PrivateJackServer::kDefaultPeriodFrames, "/dev/null");
  if (pid <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + PrivateJackServer::kStartTimeout;
  while (!jack_server_answers(name) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kConnectPoll);
  }
  kill(pid, SIGTERM);
  if (!reap(pid, std::chrono::duration_cast<std::chrono::milliseconds>(
                     PrivateJackServer::kStopTimeout))) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  remove_leftovers(name);
}

void release_dead_registry_entries() {
  for (const std::string& name : registry_names()) {
    if (!jack_server_answers(name)) release_registry_entry(name);
  }
}

std::string unique_server_name(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool jackd_available() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/jackd").c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool jack_server_answers(const std::string& name) {
  const JackSetupLock lock;
  jack_set_error_function(&print_jack_error);
  jack_set_info_function(&drop_jack_message);
  jack_messages_quiet.store(true);
  // A name of this process's own: probes of one name in processes side by side would take each
  // other's notification socket (see jack_setup_lock.h).
  const std::string probe = "klt50-probe-" + std::to_string(getpid());
  jack_status_t status{};
  jack_client_t* client = jack_client_open(
      probe.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
      name.c_str());
  jack_messages_quiet.store(false);
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

PrivateJackServer::PrivateJackServer(int period_frames, const std::string& prefix)
    : name_(unique_server_name(prefix)), log_path_("/tmp/" + name_ + ".jackd.log") {
  // Held until the server answers: see jack_setup_lock.h.
  const JackSetupLock lock;
  repair_metadata_database(false);
  pid_ = spawn_jackd(name_, period_frames, log_path_);
  if (pid_ <= 0) {
    error_ = "cannot start jackd";
    return;
  }
  bool reclaimed = false;
  bool repaired = false;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!jack_server_answers(name_)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      const std::string output = log();
      // The metadata database is broken in a way that the look before did not tell.
      if (!repaired && WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) {
        repaired = true;
        repair_metadata_database(true);
        pid_ = spawn_jackd(name_, period_frames, log_path_);
        if (pid_ > 0) continue;
      }
      // The registry is full of servers that are gone: free their entries and try once more.
      if (!reclaimed && output.find("Too many servers already active") != std::string::npos) {
        reclaimed = true;
        release_dead_registry_entries();
        pid_ = spawn_jackd(name_, period_frames, log_path_);
        if (pid_ > 0) continue;
      }
      pid_ = -1;
      error_ = "jackd ended while starting:\n" + output;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stop();
      error_ = "jackd did not answer within the start time-out:\n" + log();
      return;
    }
    std::this_thread::sleep_for(kConnectPoll);
  }
}

PrivateJackServer::~PrivateJackServer() {
  stop();
  // Only now: libjack's process-wide state must not meet a new server of the old name while
  // clients of the old one are still open in this process.
  release_registry_entry(name_);
  unlink(log_path_.c_str());
}

std::string PrivateJackServer::log() const {
  std::ifstream in(log_path_);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void PrivateJackServer::signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

void PrivateJackServer::kill_now(int signal_number) {
  if (pid_ <= 0) return;
  // Held until it is reaped: an ending server deletes the metadata database.
  const JackSetupLock lock;
  kill(pid_, signal_number);
  if (!reap(pid_, kStopTimeout)) {
    kill(pid_, SIGKILL);
    reap(pid_, kStopTimeout);
  }
  pid_ = -1;
  remove_leftovers(name_);
}

void PrivateJackServer::stop() {
  kill_now(SIGTERM);
}

void JackServerTest::SetUp() {
  if (!jackd_available()) GTEST_SKIP() << "jackd is not installed";
  server_ = std::make_unique<PrivateJackServer>(period_frames());
  ASSERT_TRUE(server_->running()) << server_->error();
}

void JackServerTest::TearDown() {
  server_.reset();
}

}  // namespace testsupport

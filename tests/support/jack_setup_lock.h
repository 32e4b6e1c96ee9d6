// Tests that run side by side start JACK servers and clients of their own, but libjack shares more
// between them than a server's name:
// - the socket on which a client hears from its server is named after the client alone
//   (/dev/shm/jack_<client>_<uid>_0): two clients of one name opened at the same moment, even on
//   different servers, take it from each other (an open fails with "server error", or a server
//   talks to the wrong process);
// - every server and client opens one metadata database (/dev/shm/jack_db-<uid>), and every
//   server deletes it when it ends: a process opening it meanwhile dies of SIGBUS, and one that
//   dies while creating it leaves it broken for every later one.
// So test processes hold this lock (one for all of them) while they start or stop a server or open
// a client, until the client is active (for a program: until it says it is ready). It is recursive
// within a process, and it goes with the process when that dies.
#pragma once

#include <chrono>

namespace testsupport {

class JackSetupLock {
 public:
  // Far longer than other tests hold it; after that the caller goes on without it.
  static constexpr std::chrono::seconds kDefaultTimeout{60};

  explicit JackSetupLock(std::chrono::milliseconds timeout = kDefaultTimeout);
  ~JackSetupLock();
  JackSetupLock(const JackSetupLock&) = delete;
  JackSetupLock& operator=(const JackSetupLock&) = delete;

  bool held() const { return held_; }

 private:
  bool held_ = false;
};

}  // namespace testsupport

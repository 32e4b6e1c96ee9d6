#include "tools/emulator/fd_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace klt50 {

namespace {

// A poll that only asks, never waits.
constexpr int kNoWait = 0;
// What poll says of an output whose reader has gone, or of a descriptor that is not open.
constexpr short kOutputGone = POLLERR | POLLHUP | POLLNVAL;

bool is_open(int fd) {
  return fcntl(fd, F_GETFL) != -1;
}

// The events of `fd` now, among `events` (and those poll always reports).
short ready(int fd, short events) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, kNoWait) > 0 ? p.revents : 0;
}

}  // namespace

bool FdStream::open(std::string& error) {
  for (const int fd : {input_, output_}) {
    if (!is_open(fd)) {
      error = "descriptor " + std::to_string(fd) + " is not open";
      return false;
    }
  }
  return true;
}

void FdStream::poll_descriptors(std::vector<pollfd>& fds, bool input, bool output) {
  if (input) fds.push_back({input_, POLLIN, 0});
  // Always there, so that a reader that has gone is seen even while nothing waits to go out.
  fds.push_back({output_, static_cast<short>(output ? POLLOUT : 0), 0});
}

bool FdStream::gone(const std::vector<pollfd>& fds) const {
  return std::any_of(fds.begin(), fds.end(), [this](const pollfd& fd) {
    return fd.fd == output_ ? (fd.revents & kOutputGone) != 0 : (fd.revents & POLLNVAL) != 0;
  });
}

// A pipe whose writer has gone polls POLLHUP without POLLIN once it is empty: the read then
// says the input has ended.
StreamStatus FdStream::read(std::uint8_t* buffer, std::size_t size, std::size_t& count) {
  count = 0;
  const short events = ready(input_, POLLIN);
  if ((events & POLLNVAL) != 0) return StreamStatus::kEnded;
  if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) return StreamStatus::kOk;
  const ssize_t got = ::read(input_, buffer, size);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return StreamStatus::kOk;
  if (got <= 0) return StreamStatus::kEnded;
  count = static_cast<std::size_t>(got);
  return StreamStatus::kOk;
}

StreamStatus FdStream::write(const std::uint8_t* data, std::size_t size, std::size_t& count) {
  count = 0;
  const short events = ready(output_, POLLOUT);
  if ((events & kOutputGone) != 0) return StreamStatus::kGone;
  if ((events & POLLOUT) == 0) return StreamStatus::kOk;
  const ssize_t put = ::write(output_, data, std::min<std::size_t>(size, PIPE_BUF));
  if (put < 0 && (errno == EINTR || errno == EAGAIN)) return StreamStatus::kOk;
  if (put < 0) return StreamStatus::kGone;  // EPIPE: the reader has gone
  count = static_cast<std::size_t>(put);
  return StreamStatus::kOk;
}

std::unique_ptr<StreamBackend> open_stdio_backend(DeviceHost& host, std::string& error) {
  return StreamBackend::open(std::make_unique<FdStream>(STDIN_FILENO, STDOUT_FILENO), host, error);
}

}  // namespace klt50

// Whether Qt can show windows here, found out without making any Qt object: Qt aborts the program
// when its platform plugin finds no display, so the program asks first and falls back to the
// terminal.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QLibraryInfo>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/ui/qt_ui.h"

namespace host {
namespace {

constexpr int kX11TcpPortBase = 6000;      // display n listens on TCP port 6000 + n
constexpr int kTcpConnectTimeoutMs = 500;  // a remote display that does not answer by then is gone
constexpr std::string_view kX11SocketPrefix = "/tmp/.X11-unix/X";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A socket that closes itself.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects to a local stream socket; `abstract` names one in the abstract namespace.
bool unix_socket_answers(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
  if (path.empty() || offset + path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             path.size() + (abstract ? 0 : 1));
  // Non-blocking: a server whose queue of connections is full refuses with EAGAIN instead of
  // holding us up; it is there all the same.
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return false;
  return ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
         errno == EAGAIN;
}

bool tcp_port_answers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool answers = false;
  for (addrinfo* a = found; a != nullptr && !answers; a = a->ai_next) {
    Socket socket(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) continue;
    if (::connect(socket.fd(), a->ai_addr, a->ai_addrlen) == 0) {
      answers = true;
    } else if (errno == EINPROGRESS) {
      pollfd wait{socket.fd(), POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      answers = ::poll(&wait, 1, kTcpConnectTimeoutMs) == 1 &&
                ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  ::freeaddrinfo(found);
  return answers;
}

// DISPLAY is "[protocol/][host]:number[.screen]". A local display (no host, or "unix") listens on
// /tmp/.X11-unix/X<number>, on Linux also under that name in the abstract namespace; a remote one
// on TCP port 6000 + number.
bool x_display_answers(std::string_view display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = display.substr(0, colon);
  std::string_view rest = display.substr(colon + 1);
  if (const std::size_t slash = host.find('/'); slash != std::string_view::npos) {
    host.remove_prefix(slash + 1);
  }
  if (!host.empty() && host.back() == ':') return false;  // DECnet: not spoken here
  const std::string_view digits = rest.substr(0, rest.find('.'));
  if (digits.empty() || digits.size() > 4 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const int number = std::atoi(std::string(digits).c_str());
  if (host.empty() || host == "unix") {
    const std::string path = std::string(kX11SocketPrefix) + std::string(digits);
    return unix_socket_answers(path, true) || unix_socket_answers(path, false);
  }
  return tcp_port_answers(std::string(host), kX11TcpPortBase + number);
}

// A Wayland compositor's socket: WAYLAND_DISPLAY, relative to XDG_RUNTIME_DIR unless absolute.
bool wayland_display_answers(const std::string& name) {
  if (name.empty()) return false;
  if (name.front() == '/') return unix_socket_answers(name, false);
  const std::string runtime = environment("XDG_RUNTIME_DIR");
  return !runtime.empty() && unix_socket_answers(runtime + "/" + name, false);
}

// Whether a Wayland platform plugin is installed; without one Qt cannot use the compositor.
bool wayland_plugin_installed() {
  QStringList directories{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
  directories += QString::fromLocal8Bit(environment("QT_PLUGIN_PATH")).split(':');
  for (const QString& directory : directories) {
    if (directory.isEmpty()) continue;
    const QDir platforms(directory + "/platforms");
    if (!platforms.entryList({"libqwayland*.so"}, QDir::Files).isEmpty()) return true;
  }
  return false;
}

// One entry of QT_QPA_PLATFORM ("name[:options]").
bool requested_platform_reachable(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find(':'));
  if (name.empty()) return false;
  if (name == "xcb") return x_display_answers(environment("DISPLAY"));
  if (name.starts_with("wayland")) return wayland_display_answers(environment("WAYLAND_DISPLAY"));
  return true;  // offscreen, minimal, vnc, eglfs, linuxfb...: need no display server
}

}  // namespace

bool qt_display_reachable() {
  // QT_QPA_PLATFORM may list several platforms separated by ';', tried in order.
  const std::string requested = environment("QT_QPA_PLATFORM");
  if (!requested.empty()) {
    std::string_view list = requested;
    while (!list.empty()) {
      const std::size_t end = std::min(list.find(';'), list.size());
      if (requested_platform_reachable(list.substr(0, end))) return true;
      list.remove_prefix(std::min(end + 1, list.size()));
    }
    return false;
  }
  const std::string display = environment("DISPLAY");
  if (!display.empty() && x_display_answers(display)) return true;
  const std::string wayland = environment("WAYLAND_DISPLAY");
  return !wayland.empty() && wayland_display_answers(wayland) && wayland_plugin_installed();
}

}  // namespace host

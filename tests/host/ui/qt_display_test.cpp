// Whether Qt can show windows: asked of the environment and the display servers it names, with
// stand-in servers listening on sockets made by the test.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "host/ui/qt_ui.h"

namespace {

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  Environment(std::map<std::string, std::optional<std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

constexpr int kBacklog = 16;

// A listening stream socket.
class Listener {
 public:
  // A local socket; `abstract` puts its name in the abstract namespace.
  static Listener local(const std::string& path, bool abstract) {
    Listener l(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    l.ok_ = ::bind(l.fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(l.fd_, kBacklog) == 0;
    return l;
  }
  // TCP on the loopback address.
  static Listener tcp(int port) {
    Listener l(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    l.ok_ = ::bind(l.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(l.fd_, kBacklog) == 0;
    return l;
  }
  Listener(Listener&& other) noexcept : fd_(other.fd_), ok_(other.ok_) { other.fd_ = -1; }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  explicit Listener(int fd) : fd_(fd) {}
  int fd_;
  bool ok_ = false;
};

// A display number with no X server: nothing listens on its socket names.
constexpr int kFreeDisplay = 7391;
const std::string kFreeDisplaySocket = "/tmp/.X11-unix/X" + std::to_string(kFreeDisplay);

const std::optional<std::string> kUnset;

TEST(QtDisplay, RequestedPlatformWithoutDisplayServerIsReachable) {
  for (const char* platform : {"offscreen", "minimal", "vnc:size=800x600", "xcb;offscreen"}) {
    Environment env(
        {{"QT_QPA_PLATFORM", platform}, {"DISPLAY", kUnset}, {"WAYLAND_DISPLAY", kUnset}});
    EXPECT_TRUE(host::qt_display_reachable()) << platform;
  }
}

TEST(QtDisplay, NothingToShowOnIsNotReachable) {
  Environment env({{"QT_QPA_PLATFORM", kUnset}, {"DISPLAY", kUnset}, {"WAYLAND_DISPLAY", kUnset}});
  EXPECT_FALSE(host::qt_display_reachable());
}

TEST(QtDisplay, XDisplayCountsOnlyWhenItsServerAnswers) {
  std::string display = ":";  // appended, not prepended: GCC 12 misreads a prepend as overlapping
  display += std::to_string(kFreeDisplay);
  display += ".0";
  {
    Environment env(
        {{"QT_QPA_PLATFORM", kUnset}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", kUnset}});
    EXPECT_FALSE(host::qt_display_reachable());
  }
  const Listener server = Listener::local(kFreeDisplaySocket, true);
  ASSERT_TRUE(server.ok());
  for (const std::string& name : {display, "unix" + display}) {
    Environment env({{"QT_QPA_PLATFORM", kUnset}, {"DISPLAY", name}, {"WAYLAND_DISPLAY", kUnset}});
    EXPECT_TRUE(host::qt_display_reachable()) << name;
  }
  // Asked for by name, xcb needs the server too.
  Environment env({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", kUnset}});
  EXPECT_TRUE(host::qt_display_reachable());
}

TEST(QtDisplay, RemoteXDisplayIsAskedOverTcp) {
  // Display n of a remote host listens on TCP port 6000 + n; find a display number whose port is
  // free here.
  for (int number = 3917; number < 3990; ++number) {
    std::optional<Listener> server = Listener::tcp(6000 + number);
    if (!server->ok()) continue;
    const std::string display = "127.0.0.1:" + std::to_string(number);
    {
      Environment env(
          {{"QT_QPA_PLATFORM", kUnset}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", kUnset}});
      EXPECT_TRUE(host::qt_display_reachable());
    }
    server.reset();  // the server goes away
    Environment env(
        {{"QT_QPA_PLATFORM", kUnset}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", kUnset}});
    EXPECT_FALSE(host::qt_display_reachable());
    return;
  }
  GTEST_SKIP() << "no free port for a display";
}

TEST(QtDisplay, MalformedDisplayIsNotReachable) {
  for (const char* display : {"nonsense", ":", ":x", "host::0", ":99999"}) {
    Environment env(
        {{"QT_QPA_PLATFORM", kUnset}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", kUnset}});
    EXPECT_FALSE(host::qt_display_reachable()) << display;
  }
}

TEST(QtDisplay, WaylandAskedForByNameNeedsItsSocket) {
  char directory[] = "/tmp/klt50-wayland-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string socket = std::string(directory) + "/wayland-7";
  {
    Environment env({{"QT_QPA_PLATFORM", "wayland"},
                     {"DISPLAY", kUnset},
                     {"WAYLAND_DISPLAY", "wayland-7"},
                     {"XDG_RUNTIME_DIR", directory}});
    EXPECT_FALSE(host::qt_display_reachable());
    const Listener server = Listener::local(socket, false);
    ASSERT_TRUE(server.ok());
    EXPECT_TRUE(host::qt_display_reachable());
    Environment absolute({{"XDG_RUNTIME_DIR", kUnset}, {"WAYLAND_DISPLAY", socket}});
    EXPECT_TRUE(host::qt_display_reachable());
  }
  ::unlink(socket.c_str());
  ::rmdir(directory);
}

}  // namespace

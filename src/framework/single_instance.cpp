#include "framework/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/nesting.hpp"
#include "framework/signal_stack.hpp"

namespace fw::single_instance {
namespace {

using nlohmann::json;
constexpr std::size_t kMaxMessage = 1 << 20;

bool fill_address(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  auto s = p.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Reads until EOF, a line feed, the size limit or the deadline.
std::string read_line(int fd, int timeout_ms) {
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (data.size() < kMaxMessage && data.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

bool write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    auto n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

korvane::Result<void> hand_over(const std::filesystem::path& socket_path, const Handover& self) {
  auto text = write_handover(self);
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return korvane::fail("socket path too long: " + socket_path.string());
  // The first instance may hold the lock but not listen yet: retry for a few seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string last_error;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return korvane::fail(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool sent = write_all(fd, text);
      auto ack = sent ? read_line(fd, 5000) : std::string();
      ::close(fd);
      if (ack.rfind("ok", 0) == 0) return {};
      return korvane::fail("the running instance did not acknowledge the hand-over");
    }
    last_error = std::strerror(errno);
    ::close(fd);
    ::usleep(50'000);
  }
  return korvane::fail("cannot reach the running instance at " + socket_path.string() + ": " + last_error);
}

}  // namespace

std::string write_handover(const Handover& h) {
  json msg = {{"args", h.args}, {"cwd", h.cwd}};
  return msg.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

korvane::Result<Handover> read_handover(std::string_view line) {
  auto [msg, too_deep, complete] = parse_within(line, kMaxValueNesting);
  if (too_deep) return korvane::fail("the hand-over nests " + nesting_limit_text());
  if (!complete || !msg.is_object() || !msg.contains("args") || !msg["args"].is_array())
    return korvane::fail("the hand-over is not a JSON object with an \"args\" array");
  Handover h;
  for (const auto& a : msg["args"])
    if (a.is_string()) h.args.push_back(a.get<std::string>());
  if (msg.contains("cwd") && msg["cwd"].is_string()) h.cwd = msg["cwd"].get<std::string>();
  return h;
}

korvane::Result<std::filesystem::path> runtime_dir() {
  // Whoever can make files in the runtime directory can hold the lock and the socket
  // first and receive every hand-over (sign-in callbacks included). A directory is used
  // only when it is this user's own and no one else may write in it.
  auto refuse = [](const std::filesystem::path& dir, const std::string& why) {
    return korvane::fail("Runtime directory " + dir.string() + " " + why +
                         ": running without single-instance hand-over");
  };
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    std::filesystem::path dir(xdg);
    // The variable names it: a link is followed, and what it leads to is checked.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (st.st_uid != ::getuid() || (st.st_mode & 022) != 0)
        return refuse(dir,
                      "($XDG_RUNTIME_DIR) is not a private directory of this user (it belongs to another user or "
                      "is writable by others)");
      return dir;
    }
    // No such directory (a stale variable): the fallback below.
  }
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  dir /= "korvane-runtime-" + std::to_string(::getuid());
  // The shared temporary directory is open to every local user: someone else may have
  // made this name first, to read or inject hand-overs. Only our own private directory
  // (not a link to one) is used.
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return refuse(dir, std::string("cannot be used: ") + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return refuse(dir,
                  "is not a private directory of this user (it belongs to another user, is open to others or is "
                  "not a directory)");
  return dir;
}

korvane::Result<Acquired> acquire(const std::string& identifier, const Handover& self) {
  auto usable = runtime_dir();
  if (!usable) {
    // Run as the only instance, with no lock and no socket, rather than trust it.
    Acquired alone;
    alone.primary = std::make_unique<Primary>();
    alone.refused_runtime_dir = usable.error();
    return alone;
  }
  auto dir = *usable;
  auto lock_path = dir / (identifier + ".lock");
  auto socket_path = dir / (identifier + ".sock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return korvane::fail("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return korvane::fail(std::string("cannot lock: ") + std::strerror(errno));
    auto r = hand_over(socket_path, self);
    if (!r) return korvane::fail(r.error());
    return Acquired{};
  }
  auto primary = std::make_unique<Primary>();
  primary->lock_fd_ = lock_fd;
  primary->socket_path_ = socket_path;
  ::unlink(socket_path.c_str());  // left by a run that crashed; we hold the lock
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return korvane::fail("socket path too long: " + socket_path.string());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return korvane::fail(std::string("socket: ") + std::strerror(errno));
  auto old_mask = ::umask(077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    auto err = std::string(std::strerror(errno));
    ::close(fd);
    return korvane::fail("cannot listen on " + socket_path.string() + ": " + err);
  }
  primary->listen_fd_ = fd;
  Acquired out;
  out.primary = std::move(primary);
  return out;
}

namespace {

// Each connection has this long to send its line.
constexpr auto kHandoverReadLimit = std::chrono::seconds(2);
// Connections read at the same time; one more makes room by dropping the oldest, whose
// time is nearly up anyway.
constexpr std::size_t kMaxOpenHandovers = 128;

struct Incoming {
  int fd;
  std::chrono::steady_clock::time_point deadline;
  std::string data;
};

}  // namespace

void Primary::serve(std::function<void(Handover)> on_handover, std::function<void(const std::string&)> on_refused) {
  if (listen_fd_ < 0 || thread_.joinable()) return;
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
  int lfd = listen_fd_, stop = stop_pipe_[0];
  // All connections are read side by side, each with its own time limit, so that
  // connections that send nothing cannot hold up a second launch behind them.
  thread_ = thread_with_signal_stack([lfd, stop, cb = std::move(on_handover), refused = std::move(on_refused)] {
    std::vector<Incoming> open;
    auto drop = [&](std::size_t i) {
      ::close(open[i].fd);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      int timeout = -1;
      for (const auto& in : open) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(in.deadline - now).count();
        left = std::max<long long>(left, 0);
        if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
      }
      std::vector<pollfd> fds = {{lfd, POLLIN, 0}, {stop, POLLIN, 0}};
      for (const auto& in : open) fds.push_back({in.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      // Read what came, newest index last so that erasing keeps the earlier ones in place.
      std::vector<Handover> ready;
      for (std::size_t i = open.size(); i-- > 0;) {
        auto& in = open[i];
        auto revents = fds[i + 2].revents;
        bool done = false;
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
          char buf[4096];
          auto n = ::read(in.fd, buf, sizeof buf);
          if (n > 0)
            in.data.append(buf, static_cast<std::size_t>(n));
          else if (!(n < 0 && errno == EINTR))
            done = true;  // the end of its input, or an error
          if (in.data.find('\n') != std::string::npos || in.data.size() >= kMaxMessage) done = true;
        }
        if (done) {
          // A connection that closes without a word is no hand-over (a probe of the socket).
          if (auto h = read_handover(in.data)) {
            write_all(in.fd, "ok\n");
            ready.push_back(std::move(*h));
          } else if (!in.data.empty() && refused) {
            refused(h.error());
          }
          drop(i);
        } else if (std::chrono::steady_clock::now() >= in.deadline) {
          drop(i);
        }
      }
      // Delivered in the order they were accepted.
      for (auto it = ready.rbegin(); it != ready.rend(); ++it)
        if (cb) cb(std::move(*it));
      if (fds[0].revents & POLLIN) {
        int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
          if (open.size() >= kMaxOpenHandovers) drop(0);
          open.push_back({c, std::chrono::steady_clock::now() + kHandoverReadLimit, {}});
        }
      }
    }
    for (auto& in : open) ::close(in.fd);
  });
}

void Primary::release() {
  if (stop_pipe_[1] >= 0) {
    (void)!::write(stop_pipe_[1], "x", 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int& fd : stop_pipe_)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

Primary::~Primary() { release(); }

}  // namespace fw::single_instance

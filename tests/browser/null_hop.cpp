/*
 * Provides two extra hops for the bridge benchmark. NullHop connects as a WebSocket client to two
 * URLs. Two coroutines on one io_context, run by a dedicated thread, then copy each whole message
 * from one stream to the other. TcpProxy listens on a kernel-chosen loopback port and accepts a
 * single connection. It connects that connection onward and copies bytes both ways on two blocking
 * threads. Both destructors first unblock their worker threads by closing or shutting down
 * sockets, then join them, so the threads never outlive the sockets they use.
 */
#include "null_hop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Ws = beast::websocket::stream<beast::tcp_stream>;

bool split_ws_url(const std::string& url, std::string& host, std::uint16_t& port, std::string& path) {
  const std::string scheme = "ws://";
  if (url.rfind(scheme, 0) != 0) return false;
  auto slash = url.find('/', scheme.size());
  auto colon = url.find(':', scheme.size());
  if (slash == std::string::npos || colon == std::string::npos || colon > slash) return false;
  host = url.substr(scheme.size(), colon - scheme.size());
  port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1)));
  path = url.substr(slash);
  return true;
}

// ---------------------------------------------------------------------------------------

struct NullHop::Impl {
  // The concurrency hint of one matches the single thread that runs it; both streams and both
  // forwarding coroutines live on this context.
  asio::io_context ioc{1};
  Ws relay{ioc};
  Ws browser{ioc};
  std::thread thread;

  // Runs synchronously on the caller's thread, before the io thread exists; on failure, error
  // names the step that failed (URL, connect or handshake).
  bool connect(Ws& ws, const std::string& url, std::string& error) {
    std::string host, path;
    std::uint16_t port = 0;
    if (!split_ws_url(url, host, port, path)) {
      error = "not a ws:// URL: " + url;
      return false;
    }
    boost::system::error_code ec;
    tcp::resolver resolver(ioc);
    auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (!ec) beast::get_lowest_layer(ws).connect(endpoints, ec);
    if (ec) {
      error = "connect " + url + ": " + ec.message();
      return false;
    }
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    // Zero lifts Beast's message size limit, so messages of any size are forwarded whole.
    ws.read_message_max(0);
    // Without automatic fragmentation, each message goes out as a single frame.
    ws.auto_fragment(false);
    ws.write_buffer_bytes(1 << 20);
    ws.handshake(host + ":" + std::to_string(port), path, ec);
    if (ec) {
      error = "handshake " + url + ": " + ec.message();
      return false;
    }
    return true;
  }

  // Reads one complete message, writes it unchanged, then empties the buffer so the next read
  // starts clean while its capacity is kept. The loop ends on the first read or write error, such
  // as a peer close or the destructor closing the sockets.
  static asio::awaitable<void> forward(Ws& from, Ws& to) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await from.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      // Set before the write, because the write uses the stream's current text or binary mode.
      to.binary(from.got_binary());
      auto [wec, wn] = co_await to.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
      if (wec) break;
      buffer.consume(buffer.size());
    }
  }

  // If open never started the thread, no coroutines are running. Otherwise the close is posted so
  // the sockets are touched only on the thread that runs their operations. Closing fails the
  // pending reads, and stop makes run return so the join can finish.
  ~Impl() {
    if (!thread.joinable()) return;
    asio::post(ioc, [this] {
      beast::get_lowest_layer(relay).close();
      beast::get_lowest_layer(browser).close();
      ioc.stop();
    });
    thread.join();
  }
};

NullHop::NullHop() : impl_(std::make_unique<Impl>()) {}
NullHop::~NullHop() = default;

bool NullHop::open(const std::string& relay_url, const std::string& browser_url) {
  // The relay is connected first; if the browser connect fails, the relay socket stays open until
  // this object is destroyed.
  if (!impl_->connect(impl_->relay, relay_url, error) || !impl_->connect(impl_->browser, browser_url, error)) return false;
  asio::co_spawn(impl_->ioc, Impl::forward(impl_->relay, impl_->browser), asio::detached);
  asio::co_spawn(impl_->ioc, Impl::forward(impl_->browser, impl_->relay), asio::detached);
  // Both coroutines are already queued when run starts, and run returns once the context is
  // stopped or has no work left.
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
  return true;
}

// ---------------------------------------------------------------------------------------

namespace {
// Handles partial writes by looping until all n bytes are out. On end of input or a read error it
// half-closes the destination, so the far side sees end of input while the other direction keeps
// running. A failed write returns without the shutdown.
void pump(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(to, buffer.data() + off, static_cast<std::size_t>(n - off));
      if (w <= 0) return;
      off += w;
    }
  }
  ::shutdown(to, SHUT_WR);
}

void no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
}  // namespace

bool TcpProxy::open(const std::string& to_host, std::uint16_t to_port) {
  to_host_ = to_host;
  to_port_ = to_port;
  // Port 0 lets the kernel choose a free port, and getsockname reads it back. On failure,
  // listen_fd_ stays set so the destructor still closes it.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // a free port
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 1) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { serve(); });
  return true;
}

// Serves exactly one connection. to_host_ must be numeric IPv4 text because inet_pton does no name
// lookup. On any failure both sockets are closed and fds_ stays at -1.
void TcpProxy::serve() {
  int in = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (in < 0) return;
  int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(to_port_);
  if (out < 0 || ::inet_pton(AF_INET, to_host_.c_str(), &to.sin_addr) != 1 ||
      ::connect(out, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(in);
    if (out >= 0) ::close(out);
    return;
  }
  no_delay(in);
  no_delay(out);
  // Stored before the pump threads start so the destructor can shut these sockets down to unblock
  // them.
  fds_[0] = in;
  fds_[1] = out;
  up_ = std::thread(pump, in, out);
  down_ = std::thread(pump, out, in);
}

// The order matters: shutting down the listener makes a blocked accept fail so the acceptor can be
// joined. Shutting down both connection sockets makes blocked reads return and writes fail.
// Descriptors are closed only after every thread using them has ended.
TcpProxy::~TcpProxy() {
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);  // wakes a waiting accept
  if (acceptor_.joinable()) acceptor_.join();
  for (int fd : fds_)
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (up_.joinable()) up_.join();
  if (down_.joinable()) down_.join();
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

}  // namespace testsupport

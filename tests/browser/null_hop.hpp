#pragma once
// Stand-ins for the agent in the bridge benchmark: an extra hop between the cloud's relay
// and the browser that does only what any such hop must, as baselines for the agent's own.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

// A WebSocket forwarder on one thread of its own. Like the agent it is a client of both
// the relay's endpoint and the browser's DevTools socket; it reads a message on one and
// writes it on the other, text or binary as it came, one frame for one frame. Nothing
// else: no log, no limits, no locks, one buffer per direction that is kept.
class NullHop {
 public:
  NullHop();
  ~NullHop();
  bool open(const std::string& relay_url, const std::string& browser_url);
  std::string error;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A TCP byte proxy on a free loopback port to a loopback address, one thread per
// direction copying bytes as they come: the floor of any extra hop. Takes one connection.
class TcpProxy {
 public:
  ~TcpProxy();
  // Listens; gives false when the socket cannot be opened.
  bool open(const std::string& to_host, std::uint16_t to_port);
  std::uint16_t port() const { return port_; }

 private:
  void serve();
  int listen_fd_ = -1;
  int fds_[2] = {-1, -1};  // accepted, outgoing
  std::uint16_t port_ = 0;
  std::string to_host_;
  std::uint16_t to_port_ = 0;
  std::thread acceptor_, up_, down_;
};

// ws://host:port/path split into its parts; false when it is not of that form.
bool split_ws_url(const std::string& url, std::string& host, std::uint16_t& port, std::string& path);

}  // namespace testsupport

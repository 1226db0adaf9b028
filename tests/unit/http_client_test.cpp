// The download client's time limit and body errors, against a scripted plain-TCP peer on
// loopback (TLS itself is covered by the download suite's HTTPS server).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "framework/http_fetch.hpp"
#include "framework/runtime.hpp"
#include "net/http_client.hpp"

using namespace std::chrono_literals;

namespace {

// A listening socket on a free loopback port.
int listen_loopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialisation leaves sin_port at 0, so bind asks the kernel for any free port, and
  // getsockname then reads back the one it chose. Binding to INADDR_LOOPBACK keeps the peer
  // reachable only from this machine.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, backlog);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Reads up to the end of a request head.
std::string read_head(int c) {
  std::string head;
  char buf[1024];
  // Loops until the blank line that ends a head has arrived. A read that returns 0 (peer closed)
  // or -1 stops early, and the partial text is returned. Bytes after the blank line that came in
  // the same read stay in the string.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

// Accepts one connection, reads the request head and runs `script` on the socket.
class Peer {
 public:
  // Backlog 1 is enough because the thread accepts a single connection. The thread reads the
  // request head before running the script, so every script answers a request that has already
  // arrived. Closing the socket afterwards is what tells the client the connection has ended.
  explicit Peer(std::function<void(int)> script) {
    fd_ = listen_loopback(1, port_);
    thread_ = std::thread([this, script] {
      int c = ::accept(fd_, nullptr, nullptr);
      // accept fails here when the destructor shuts the listening socket down before any client
      // has connected, as in RefusedConnection. The thread then just exits without running the
      // script.
      if (c < 0) return;
      read_head(c);
      script(c);
      ::close(c);
    });
  }
  // Shutting down and closing the listening socket before joining lets a thread still blocked in
  // accept return (on Linux), so join does not wait forever. join still waits for a script that is
  // running, such as a 1500 ms sleep.
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file.zip"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void send_all(int fd, const std::string& s) { (void)::write(fd, s.data(), s.size()); }

struct Outcome {
  std::string head_error;
  unsigned status = 0;
  std::string status_text;
  std::string body;
  std::string body_error;
};

// The coroutine takes the client and the URL as by-value parameters, which live in its frame,
// instead of capturing locals. block_on drives it to completion. A failed get fills only
// head_error. Otherwise chunks are appended until an empty chunk marks the end, or until a failed
// read sets body_error and keeps the bytes that came before it.
Outcome fetch(const std::string& url, std::chrono::milliseconds timeout) {
  net::HttpClientOptions options;
  options.timeout = timeout;
  auto client = net::HttpClient::create(options);
  EXPECT_TRUE(client);
  return fw::block_on([](net::HttpClient c, std::string u) -> fw::awaitable<Outcome> {
    Outcome out;
    auto r = co_await c.get(u);
    if (!r) {
      out.head_error = r.error();
      co_return out;
    }
    out.status = (*r)->status();
    out.status_text = (*r)->status_text();
    for (;;) {
      auto chunk = co_await (*r)->read_chunk();
      if (!chunk) {
        out.body_error = chunk.error();
        break;
      }
      if (chunk->empty()) break;
      out.body.append(*chunk);
    }
    co_return out;
  }(*client, url));
}

TEST(HttpClient, StreamsBodiesLargerThanBeastsDefaultLimit) {
  // 9 × 1024 × 1024 + 17 = 9437201 bytes. body is declared before peer, so it outlives the thread
  // that sends it; peer's destructor joins that thread.
  const std::string body(9 * 1024 * 1024 + 17, 'z');
  Peer peer([&](int c) {
    send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    send_all(c, body);
  });
  auto out = fetch(peer.url(), 10s);
  EXPECT_EQ(out.head_error, "");
  EXPECT_EQ(out.body_error, "");
  EXPECT_EQ(out.body.size(), body.size());
}

TEST(HttpClient, StatusTextUsesTheStandardReason) {
  Peer peer([](int c) { send_all(c, "HTTP/1.1 404 Nope\r\nContent-Length: 0\r\n\r\n"); });
  auto out = fetch(peer.url(), 10s);
  EXPECT_EQ(out.status, 404u);
  // The peer sent the reason "Nope", but the client reports the standard phrase for the status
  // code instead.
  EXPECT_EQ(out.status_text, "404 Not Found");
}

TEST(HttpClient, TimeLimitCoversTheBody) {
  Peer peer([](int c) {
    // The head promises 100 bytes, yet only 3 follow, and the peer then holds the connection open
    // for 1500 ms. The 400 ms limit must end the body read. The under-1400 ms check shows the
    // client did not wait for the peer's close.
    send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    std::this_thread::sleep_for(1500ms);
  });
  auto start = std::chrono::steady_clock::now();
  auto out = fetch(peer.url(), 400ms);
  EXPECT_EQ(out.head_error, "");
  EXPECT_EQ(out.body, "abc");
  EXPECT_EQ(out.body_error, "error reading response body: operation timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
}

TEST(HttpClient, TimeLimitCoversTheHead) {
  // The peer consumes the request and never answers, so the limit expires before any head arrives.
  // The error text must name the URL.
  Peer peer([](int) { std::this_thread::sleep_for(1500ms); });
  auto out = fetch(peer.url(), 400ms);
  EXPECT_NE(out.head_error.find("operation timed out"), std::string::npos) << out.head_error;
  EXPECT_TRUE(out.head_error.starts_with("error sending request for url (" + peer.url() + "): ")) << out.head_error;
}

TEST(HttpClient, BodyCutShortOfItsLength) {
  // Four of the ten promised bytes arrive, then the peer closes, and the error reports both
  // counts.
  Peer peer([](int c) { send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"); });
  auto out = fetch(peer.url(), 10s);
  EXPECT_EQ(out.body, "abcd");
  EXPECT_EQ(out.body_error, "connection closed before the body was complete (4 of 10 bytes)");
}

TEST(HttpClient, BodyEndedByTheConnectionAndChunkedBodies) {
  // With no length, Connection: close makes the body run until the peer closes. The chunked reply
  // is one 3-byte chunk followed by the zero-size chunk that ends the body.
  Peer eof([](int c) { send_all(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end"); });
  EXPECT_EQ(fetch(eof.url(), 10s).body, "until the end");
  Peer chunked([](int c) {
    send_all(c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  });
  auto out = fetch(chunked.url(), 10s);
  EXPECT_EQ(out.body, "abc");
  EXPECT_EQ(out.body_error, "");
}

// Answers each connection with the next scripted response and keeps every request head.
class RecordingPeer {
 public:
  // Backlog 4 lets connections queue while one is being served. Each scripted response goes out on
  // its own connection, which is closed right after. A client following redirects therefore
  // connects once per response. The thread stops after the last response.
  explicit RecordingPeer(std::vector<std::function<std::string()>> responses) {
    fd_ = listen_loopback(4, port_);
    thread_ = std::thread([this, responses] {
      for (const auto& respond : responses) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        auto head = read_head(c);
        {
          // heads_ is written by the server thread while the test may call heads() at the same
          // time, so both sides take mu_; heads() returns a copy.
          std::lock_guard lk(mu_);
          heads_.push_back(std::move(head));
        }
        send_all(c, respond());
        ::close(c);
      }
    });
  }
  ~RecordingPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() {
    std::lock_guard lk(mu_);
    return heads_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> heads_;
};

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The native fetch follows redirects: credentials go along within the origin, never to
// another one (a different port is another origin).
TEST(NativeFetch, RedirectToAnotherOriginDropsCredentials) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  // other is built first so that its address can appear in first's redirect, which the lambda
  // captures by reference. first answers /start with a same-origin 307 to /again, then answers
  // /again with a 302 to other's absolute URL. Both requests on first's port must carry the
  // credentials. The one request on other's port must lack Authorization, the cookie and
  // Proxy-Authorization, yet keep X-Trace.
  RecordingPeer other({[&] { return ok; }});
  const std::string to_other = other.base() + "/landing";
  RecordingPeer first({[&] { return "HTTP/1.1 307 Temporary Redirect\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"; },
                       [&] {
                         return "HTTP/1.1 302 Found\r\nLocation: " + to_other + "\r\nContent-Length: 0\r\n\r\n";
                       }});
  fw::http::Request req;
  req.url = first.base() + "/start";
  req.headers = {{"Authorization", "Bearer secret-access"},
                 {"cookie", "sid=secret-cookie"},
                 {"Proxy-Authorization", "Basic c2VjcmV0"},
                 {"X-Trace", "kept"}};
  auto r = fw::block_on(fw::http::fetch(req));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->url, to_other);

  auto here = first.heads();
  ASSERT_EQ(here.size(), 2u);
  for (const auto& head : here) {
    // Header names are matched in lower case, since the casing the client sends is not fixed here.
    EXPECT_NE(lower(head).find("authorization: bearer secret-access"), std::string::npos) << head;
    EXPECT_NE(head.find("sid=secret-cookie"), std::string::npos) << head;
  }
  auto there = other.heads();
  ASSERT_EQ(there.size(), 1u);
  const auto& head = there[0];
  EXPECT_EQ(head.find("secret-access"), std::string::npos) << head;
  EXPECT_EQ(head.find("secret-cookie"), std::string::npos) << head;
  EXPECT_EQ(lower(head).find("proxy-authorization"), std::string::npos) << head;
  EXPECT_NE(lower(head).find("x-trace: kept"), std::string::npos) << head;
}

// The Peer's scope ends before the fetch, so its listening socket is already closed and the
// connect is refused.
TEST(HttpClient, RefusedConnection) {
  std::string url;
  { Peer gone([](int) {}); url = gone.url(); }
  // Nothing listens on the port any more (the peer closed its socket).
  auto out = fetch(url, 5s);
  EXPECT_NE(out.head_error.find("error trying to connect: Connection refused"), std::string::npos) << out.head_error;
}

}  // namespace

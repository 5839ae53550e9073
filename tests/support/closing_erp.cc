/*
 * Runs a small HTTP server on a raw loopback socket that answers logins and hangs up on any other
 * request once it has read it. The constructor binds and listens before it starts the thread, so
 * base_url() works at once. Serve takes one connection at a time and Handle works on it until it
 * ends. The server thread adds to closed_ while the test reads it, both under mu_.
 */
#include "tests/support/closing_erp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "tests/support/fake_erp.h"

namespace testsupport {
namespace {

// Reads one request: the header block, then Content-Length bytes of body.
std::string ReadRequest(int fd) {
  std::string in;
  char buf[4096];
  std::size_t need = std::string::npos;
  // Until the blank line arrives, need stays npos and reading goes on. With the blank line at
  // offset 100 and Content-Length: 20, need becomes 124. End of stream or a read error returns
  // what came so far, possibly nothing.
  while (need == std::string::npos || in.size() < need) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    const auto end = in.find("\r\n\r\n");
    if (need == std::string::npos && end != std::string::npos) {
      std::size_t length = 0;
      const auto at = in.find("Content-Length:");
      if (at != std::string::npos && at < end)
        length = std::strtoul(in.c_str() + at + 15, nullptr, 10);
      need = end + 4 + length;
    }
  }
  return in;
}

}  // namespace

ClosingErp::ClosingErp(bool keep_login_connection)
    : keep_login_connection_(keep_login_connection) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
  addr.sin_port = 0;
  (void)::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  (void)::listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  (void)::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

ClosingErp::~ClosingErp() {
  stop_ = true;
  thread_.join();
  (void)::close(listen_fd_);
}

std::string ClosingErp::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ClosingErp::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void ClosingErp::Serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop see stop_; a blocking accept would leave the destructor's join
    // waiting.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Handle(fd);
    (void)::close(fd);
  }
}

void ClosingErp::Handle(int fd) {
  for (;;) {
    const std::string req = ReadRequest(fd);
    if (req.empty()) return;  // the client closed the connection
    const std::string line = req.substr(0, req.find("\r\n"));
    if (line.find(std::string(kErpLoginPath)) == std::string::npos) {
      std::lock_guard lock(mu_);
      // Recorded before Serve closes the socket, so a client that has seen the close finds its
      // request in closed().
      closed_.push_back(line);
      return;
    }
    const std::string body = LoginAnswer("SESSION-CLOSING");
    const std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n") +
                               (keep_login_connection_ ? "" : "Connection: close\r\n") +
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                               body;
    (void)base::WriteAll(fd, answer);
    if (!keep_login_connection_) return;
  }
}

}  // namespace testsupport

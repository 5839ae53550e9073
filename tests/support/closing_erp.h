#pragma once

// An ERP that reads a whole request and closes the connection without an
// answer, on a raw socket on 127.0.0.1 (a free port): what a crashed server
// or a cut line looks like to easync after the request was written. Logins
// are answered (with a session id), so that the call under test gets as far
// as its request. With `keep_login_connection`, the login's connection stays
// open and the next request on it is the one closed on: a kept-alive
// connection that dies after the request was written.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ClosingErp {
 public:
  explicit ClosingErp(bool keep_login_connection = false);
  ~ClosingErp();  // stops accepting and joins the thread
  ClosingErp(const ClosingErp&) = delete;
  ClosingErp& operator=(const ClosingErp&) = delete;

  std::string base_url() const;
  // The request lines ("POST /path HTTP/1.1") of the requests closed on,
  // one per request received.
  std::vector<std::string> closed() const;

 private:
  void Serve();
  void Handle(int fd);

  bool keep_login_connection_ = false;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> closed_;  // guarded by mu_
};

}  // namespace testsupport

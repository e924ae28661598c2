/*
 * Serves loopback HTTP from one background thread. The constructor binds to a port the kernel
 * picks, listens and starts serve(). serve() accepts connections one at a time, reads one request
 * from each, records it under the mutex and sends the fixed response once. Connections stay open
 * until destruction, so a client must finish on content, not on end of stream. The destructor sets
 * stop_; the 20 ms poll loops notice it, and the thread is joined before any descriptor is closed.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mirla::testing {

/// A one-thread HTTP server on 127.0.0.1 that records each request and
/// answers it with a fixed raw response, or never answers when that is empty.
class StubHttpServer {
 public:
  // addr's port is zero, so the kernel assigns a free port, which getsockname reads back; any
  // failure throws before the thread exists.
  explicit StubHttpServer(std::string response) : response_(std::move(response)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("stub server cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // Joining first means serve() is no longer using held_ or the listening socket when they are
  // closed.
  ~StubHttpServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_fd_);
  }

  std::string url(std::string_view path = "/auth") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Polls in 20 ms steps so a stop request ends the wait promptly; false on stop or on a poll
  // error.
  static bool wait_readable(int fd, const std::atomic<bool>& stop) {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      if (ready > 0) return true;
      if (ready < 0) return false;
    }
    return false;
  }

  void serve() {
    while (wait_readable(listen_fd_, stop_)) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      const std::string request = read_request(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (response_.empty()) {
        held_.push_back(fd);  // silent until the test ends
        continue;
      }
      (void)!::send(fd, response_.data(), response_.size(), MSG_NOSIGNAL);
      held_.push_back(fd);  // kept open: the client must not depend on a close
    }
  }

  // Reads until the headers plus Content-Length body bytes have arrived, or the peer closes, or
  // stop is requested.
  std::string read_request(int fd) {
    std::string data;
    char buf[4096];
    size_t wanted = std::string::npos;
    while (data.size() < wanted && wait_readable(fd, stop_)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      const size_t end = data.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        size_t length = 0;
        std::string head = data.substr(0, end);
        // Lowering the head makes the header name match in any case; requiring the preceding
        // "\r\n" (17 characters with "content-length:") keeps the request line from matching.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (const size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
          length = std::stoul(head.substr(at + 17));
        // E.g. a blank line found at 100 with Content-Length 5 gives wanted 109.
        wanted = end + 4 + length;
      }
    }
    return data;
  }

  std::string response_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace mirla::testing

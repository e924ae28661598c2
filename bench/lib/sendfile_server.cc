// The transport's ceiling for segment serving: the files of DIR sent over
// HTTP/1.1 keep-alive with sendfile, one thread per connection, no log, no
// parsing beyond the request line. Nothing is copied in user space, so no
// server that builds its segments per request can spend less CPU per byte.
//   usage: sendfile_server PORT DIR   (answers GET /any/path/NAME with DIR/NAME)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string g_dir;

bool send_all(int socket, const char* data, size_t size, int flags) {
  while (size > 0) {
    const ssize_t n = ::send(socket, data, size, flags);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void serve(int socket) {
  const int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int send_buffer = 4 << 20;  // as the streaming server sets it
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  std::string pending;
  char chunk[4096];
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ::close(socket);
        return;
      }
      pending.append(chunk, static_cast<size_t>(n));
    }
    const std::string request = pending.substr(0, end);
    pending.erase(0, end + 4);
    const size_t from = request.find(' ') + 1;
    std::string path = request.substr(from, request.find(' ', from) - from);
    path.resize(std::min(path.size(), path.find('?')));
    const std::string file = g_dir + path.substr(path.rfind('/'));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
      const char* missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      if (fd >= 0) ::close(fd);
      if (!send_all(socket, missing, std::strlen(missing), 0)) break;
      continue;
    }
    char head[160];
    const int head_size = std::snprintf(head, sizeof head,
                                        "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: %lld\r\n\r\n",
                                        static_cast<long long>(status.st_size));
    bool sent = send_all(socket, head, static_cast<size_t>(head_size), MSG_MORE);
    off_t offset = 0;
    while (sent && offset < status.st_size) sent = ::sendfile(socket, fd, &offset, status.st_size - offset) > 0;
    ::close(fd);
    if (!sent) break;
  }
  ::close(socket);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sendfile_server PORT DIR\n");
    return 2;
  }
  g_dir = argv[2];
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0) {
    std::perror("sendfile_server");
    return 1;
  }
  std::printf("sendfile server bind 127.0.0.1:%s\n", argv[1]);
  std::fflush(stdout);
  for (;;) {
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) std::thread(serve, socket).detach();
  }
}

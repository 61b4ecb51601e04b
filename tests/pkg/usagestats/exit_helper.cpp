// Observes one event whose send cannot finish (the loopback listener never
// answers), then returns from main at once: the process must end cleanly.
// Exits 4 when the send had already given up before main returned (the test
// would then not show what it means to).
// Usage: usagestats_exit_helper http|https CONFIG_DIR
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "pkg/usagestats/internal.h"

namespace us = drovan::pkg::usagestats;

static char g_endpoint[128];
static const char* g_config_dir = "";

static const char* HelperGetenv(const char* name) {
  if (std::strcmp(name, "KESTRUM_CONFIG_DIR") == 0) return g_config_dir;
  if (std::strcmp(name, "KESTRUM_BASE_URL") == 0) return "bi.example.com";
  return nullptr;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 3;
  }
  std::snprintf(g_endpoint, sizeof g_endpoint, "%s://127.0.0.1:%d/mp/collect", argv[1], ntohs(addr.sin_port));
  g_config_dir = argv[2];
  us::settings.collectEndpoint = g_endpoint;
  us::settings.measurementID = "G-ABCDEFGH12";
  us::settings.apiSecret = "secret";
  us::getenvHook = HelperGetenv;

  us::Event e;
  e.Name = "drovan_command";
  e.Command = "export";
  us::Observe(e);
  // The send is still under way when its connection, if it has made one, is
  // open: nothing to read yet, or its request waiting unread.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int conn = accept(fd, nullptr, nullptr);
  if (conn >= 0) {
    char c;
    if (recv(conn, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return 4;
  }
  return 0;
}

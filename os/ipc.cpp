#include "os/ipc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "os/console.h"
#include "os/owned.h"

namespace {

using vorl::os::OwnedFd;

// The player's end. A remote control never sets any of these.
OwnedFd listen_fd;
OwnedFd client_fd;  // the one accepted client whose message has not come yet
OwnedFd lock_fd;
std::string socket_path;

const char* const SOCKET_NAME = "vorl_ipc";
const char* const LOCK_NAME = "vorl_ipc.lock";
// A few clients may queue while a pass does slow work; more are refused at once.
const int BACKLOG = 4;
// A player that has just taken the lock binds and listens within microseconds; a client
// that comes in between waits for it this long at most, looking again at every step.
const auto LISTENER_WAIT = std::chrono::seconds(1);
const auto LISTENER_STEP = std::chrono::milliseconds(10);

bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// Connects to the socket at `path` without waiting: a descriptor (the peer checked to be
// of this user), or none with errno telling why (0 when the peer was a stranger).
OwnedFd connect_to(const std::string& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) {
    errno = ENAMETOOLONG;
    return OwnedFd();
  }
  OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    fd.reset();
    errno = err;
    return fd;
  }
  if (!peer_is_own_user(fd.get())) {
    fd.reset();
    errno = 0;
    return fd;
  }
  return fd;
}

// Whether some process holds the lock at `lock_path`. Asked with a shared lock that is
// given back at once: while a player holds its exclusive one this takes nothing at all,
// and only when nobody holds it is it ours for the moment of the question.
bool lock_is_held(const std::string& lock_path) {
  const OwnedFd fd(open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  return flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Creates the listening socket at `path`; none on failure.
OwnedFd listen_at(const std::string& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return OwnedFd();
  OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  // The socket file must never be reachable by others, not even for a moment, so it is
  // born with mode 0600 rather than narrowed afterwards.
  mode_t old_mask = umask(0177);
  int bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old_mask);
  if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd.get(), BACKLOG) != 0) {
    if (bound == 0) unlink(path.c_str());
    return OwnedFd();
  }
  return fd;
}

bool is_private(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool ipc_private_folder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return false;
  return is_private(st);
}

std::string ipc_folder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // A relative runtime folder would mean a different channel in every working folder,
  // so only an absolute one counts. It is the session's to create, not ours; it is
  // followed when it is a link (the session names it, nobody else can plant it), but the
  // folder reached must be as private as our own fallback.
  if (xdg && xdg[0] == '/') {
    struct stat st;
    return stat(xdg, &st) == 0 && is_private(st) ? std::string(xdg) : std::string();
  }
  std::string dir = "/tmp/vorl-" + std::to_string(getuid());
  return ipc_private_folder(dir) ? dir : std::string();
}

int32_t ipc_init() {
  std::string dir = ipc_folder();
  if (dir.empty()) return -1;
  std::string lock_path = dir + "/" + LOCK_NAME;
  std::string path = dir + "/" + SOCKET_NAME;
  OwnedFd fd(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return -1;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? 0 : -1;
  // The lock is ours, so a socket file left here belongs to a player that was killed,
  // unless a player of ours still answers on it: its lock file was removed under it
  // (a cleaner of temporary files, or by hand). Taking its socket away would leave it
  // playing on where nobody can reach it, so it stays the player and we are its remote.
  if (connect_to(path)) return 0;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  OwnedFd sock = listen_at(path);
  if (!sock) return -1;
  lock_fd = std::move(fd);
  listen_fd = std::move(sock);
  vorl_watch_channel(listen_fd.get());
  socket_path = path;
  return 1;
}

int32_t ipc_check_message(char* buffer, int32_t size) {
  if (!listen_fd || size < 2) return 0;
  if (!client_fd) {
    // An accept that finds nobody costs the kernel a socket made and thrown away; asking
    // whether anybody waits costs next to nothing, and this runs in every pass. The
    // look for keys has usually asked already.
    int32_t seen = vorl_channel_seen();
    if (seen < 0) {
      pollfd waiting{listen_fd.get(), POLLIN, 0};
      seen = ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0 ? 1 : 0;
    }
    if (seen == 0) return 0;
    client_fd.reset(accept4(listen_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client_fd) return 0;
    if (!peer_is_own_user(client_fd.get())) {
      client_fd.reset();
      return 0;
    }
  }
  ssize_t n = recv(client_fd.get(), buffer, static_cast<size_t>(size - 1), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    // Connected but silent so far: keep it and look again at the next poll.
    return 0;
  }
  // A message, an end without one, or a failed read: either way this client is done,
  // and whatever it left unread goes with the connection.
  client_fd.reset();
  if (n <= 0) return 0;
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}

void ipc_send_message(const std::string& message) {
  std::string dir = ipc_folder();
  if (dir.empty()) return;
  const std::string path = dir + "/" + SOCKET_NAME;
  const std::string lock_path = dir + "/" + LOCK_NAME;
  const auto deadline = std::chrono::steady_clock::now() + LISTENER_WAIT;
  OwnedFd fd;
  // A non-blocking connect on a local socket gets through at once or is refused. No
  // socket, or one nobody listens on, while the lock is held means a player started at
  // the same instant as we did and is about to listen: it is worth a short wait. With
  // the lock free there is no player, and a full queue or a stranger is no reason to
  // wait either; the message is then lost.
  while (!(fd = connect_to(path))) {
    if (errno != ENOENT && errno != ECONNREFUSED) return;
    if (std::chrono::steady_clock::now() >= deadline || !lock_is_held(lock_path)) return;
    std::this_thread::sleep_for(LISTENER_STEP);
  }
  // MSG_NOSIGNAL: a player that vanishes meanwhile must not kill the remote control.
  ssize_t ignored = send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
  (void)ignored;
}

void ipc_cleanup() {
  client_fd.reset();
  if (listen_fd) {
    vorl_watch_channel(-1);
    listen_fd.reset();
    // Removed while the lock is still held, so a new player cannot lose its fresh socket.
    unlink(socket_path.c_str());
    socket_path.clear();
  }
  lock_fd.reset();
}

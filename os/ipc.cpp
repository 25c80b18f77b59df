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

#include "os/inputs.h"
#include "os/owned.h"

namespace {

using vorl::os::OwnedFd;

using Clock = std::chrono::steady_clock;

// The player's end. A remote control never sets any of these.
OwnedFd listen_fd;
OwnedFd client_fd;  // the one accepted client whose message has not come yet
Clock::time_point client_since;
OwnedFd lock_fd;
std::string socket_path;
struct stat socket_made;  // the socket file as bind made it

const char* const SOCKET_NAME = "vorl_ipc";
const char* const LOCK_NAME = "vorl_ipc.lock";
// A file manager starts one remote control per selected file, all at once, and the
// player takes one a pass: the queue holds such a burst.
const int BACKLOG = 128;
// A client that has connected and sent nothing for this long is dropped: it would hold
// the channel, and everybody queued behind it, for as long as it liked.
const auto SILENT_LIMIT = std::chrono::seconds(1);
// A client gets in at once, unless the queue is full or a player holds the lock without
// listening: one that starts binds and listens within microseconds of taking the lock,
// and one that ends stops listening first and lets the lock go when its shutdown is
// done. It tries again at every step, this long at most.
const auto ROOM_WAIT = std::chrono::seconds(5);
const auto RETRY_STEP = std::chrono::milliseconds(10);
// The player hangs up on a client in the pass that reads its message; a deep queue is
// worked off at 30 clients a second. A player that has not come to the message after
// this long (stopped, or busy with slow work) still has it in its queue.
const auto TAKE_WAIT = std::chrono::seconds(5);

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
  if (bound != 0 || chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &socket_made) != 0 ||
      listen(fd.get(), BACKLOG) != 0) {
    if (bound == 0) unlink(path.c_str());
    return OwnedFd();
  }
  return fd;
}

// Removes the socket file at `path` only while it is the one this player made: after
// the runtime folder was emptied, a newer player has its own socket under this name.
void remove_own_socket(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && st.st_dev == socket_made.st_dev && st.st_ino == socket_made.st_ino)
    unlink(path.c_str());
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// After the message went out on `fd`: Taken when the player hangs up having read it,
// NoPlayer when it hangs up with the message unread (it closed its end on its way out),
// Queued when it has not come to it within the wait.
Delivery await_take(int fd) {
  // A process that owns the player's end itself would only wait for itself.
  if (listen_fd) return Delivery::Queued;
  const auto deadline = Clock::now() + TAKE_WAIT;
  for (;;) {
    pollfd hangup{fd, POLLIN, 0};
    int ready = ::poll(&hangup, 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Delivery::Queued;
    char byte;
    ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n == 0) return Delivery::Taken;
    // Nothing ever comes back, and a reset is what a peer that closes with unread bytes
    // (or one never accepted) leaves.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Delivery::NoPlayer;
    if (Clock::now() >= deadline) return Delivery::Queued;
  }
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
  socket_path = path;
  return 1;
}

int ipc_listening() { return listen_fd.get(); }

int32_t ipc_check_message(char* buffer, int32_t size) {
  if (!listen_fd || size < 2) return 0;
  // The loop's look of this pass is used up here, also while a client is being waited
  // on: by the next call it is out of date.
  int32_t seen = vorl::os::input_seen(listen_fd.get());
  if (client_fd && Clock::now() - client_since >= SILENT_LIMIT) client_fd.reset();
  if (!client_fd) {
    // An accept that finds nobody costs the kernel a socket made and thrown away; asking
    // whether anybody waits costs next to nothing, and this runs in every pass. The
    // loop's look has usually asked already.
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
    client_since = Clock::now();
  }
  ssize_t n = recv(client_fd.get(), buffer, static_cast<size_t>(size - 1), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    // Connected but silent so far: keep it and look again at the next poll.
    return 0;
  }
  // A message comes in one write; one that fills the buffer and has more behind it is
  // longer than the buffer holds, and its first part would be some other message.
  char more;
  bool whole = n < size - 1 || recv(client_fd.get(), &more, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
  // A message, an end without one, or a failed read: either way this client is done,
  // and whatever it left unread goes with the connection.
  client_fd.reset();
  if (n <= 0 || !whole) return 0;
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}

Delivery ipc_send_message(const std::string& message) {
  if (message.size() > static_cast<size_t>(IPC_MESSAGE_MAX)) return Delivery::TooLong;
  std::string dir = ipc_folder();
  if (dir.empty()) return Delivery::NoPlayer;
  const std::string path = dir + "/" + SOCKET_NAME;
  const std::string lock_path = dir + "/" + LOCK_NAME;
  auto deadline = Clock::now() + ROOM_WAIT;
  for (;;) {
    OwnedFd fd = connect_to(path);
    if (fd) {
      // MSG_NOSIGNAL: a player that vanishes meanwhile must not kill the remote control.
      ssize_t sent = send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(message.size())) {
        Delivery taken = await_take(fd.get());
        if (taken != Delivery::NoPlayer) return taken;
        // Hung up on with the message unread: the player is leaving, and whoever holds
        // the channel next gets it, with a wait of its own.
        deadline = Clock::now() + ROOM_WAIT;
        continue;
      }
      if (sent > 0) return Delivery::Unreachable;  // a part is out and cannot be taken back
    } else if (errno == ENOENT || errno == ECONNREFUSED) {
      // No socket, or one nobody listens on: with the lock free there is no player.
      if (!lock_is_held(lock_path)) return Delivery::NoPlayer;
    } else if (errno != EAGAIN) {
      return Delivery::Unreachable;  // a stranger answers, or the socket cannot be named
    }
    if (Clock::now() >= deadline) return Delivery::Unreachable;
    std::this_thread::sleep_for(RETRY_STEP);
  }
}

void ipc_stop_listening() {
  client_fd.reset();
  if (!listen_fd) return;
  listen_fd.reset();
  remove_own_socket(socket_path);
  socket_path.clear();
}

void ipc_cleanup() {
  // The socket goes while the lock is still held, so a new player cannot lose its fresh
  // one; the lock file stays, as the lock of whoever takes it next.
  ipc_stop_listening();
  lock_fd.reset();
}

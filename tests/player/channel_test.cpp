// The control channel: framing, abusive clients, ownership across processes and the
// private folder.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "os/console.h"
#include "os/inputs.h"
#include "tests/player/control_fixture.h"

namespace {

class Channel : public ControlTest {
 protected:
  // A client of our own making: connected, but writing only when the test says so.
  int connect_raw() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = runtime + "/vorl_ipc";
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }
  // Holds the lock as a player does from the moment it has taken it until it listens.
  int hold_lock() {
    int fd = open((runtime + "/vorl_ipc.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  }
  // A socket bound at the channel's name, listening when `listening`.
  int bind_raw(bool listening) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (runtime + "/vorl_ipc").c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
      EXPECT_EQ(listen(fd, 4), 0);
    }
    return fd;
  }
  // A client that does not wait for room in the queue; -1 (errno set) when it finds none.
  int connect_nonblocking() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (runtime + "/vorl_ipc").c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  // ipc_init's answer in a process of its own.
  int init_elsewhere() {
    pid_t pid = fork();
    if (pid == 0) _exit(ipc_init() + 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) - 1 : -99;
  }
};

int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TEST_F(Channel, MessageArrivesAsSentWithAZeroByteAfterIt) {
  ASSERT_EQ(ipc_init(), 1);
  char buf[513];
  std::memset(buf, ' ', 512);
  buf[512] = 0;
  EXPECT_EQ(ipc_check_message(buf, 512), 0) << "no client yet";
  EXPECT_EQ(buf[0], ' ');

  ipc_send_message("NEXT");
  ASSERT_EQ(ipc_check_message(buf, 512), 4);
  EXPECT_EQ(std::string(buf, 5), std::string("NEXT\0", 5));
  EXPECT_EQ(ipc_check_message(buf, 512), 0) << "one message per connection";

  // Bytes are taken as they come, zero bytes and line ends included.
  ipc_send_message(std::string("A\0B\n", 4));
  EXPECT_EQ(poll(), std::string("A\0B\n", 4));
}

TEST_F(Channel, MessagesAreNeverCutIntoOthers) {
  ASSERT_EQ(ipc_init(), 1);
  // A command word and the longest path there is arrive whole.
  const std::string longest = "ADD:" + std::string(IPC_MESSAGE_MAX - 4, 'x');
  EXPECT_EQ(ipc_send_message(longest), Delivery::Queued);
  EXPECT_EQ(poll(), longest);

  // A longer one is not sent at all.
  EXPECT_EQ(ipc_send_message(longest + "y"), Delivery::TooLong);
  EXPECT_EQ(poll(3), "");

  // One that reaches the player anyway, or one longer than the caller's buffer, is
  // dropped whole: its first part would be some other message.
  int raw = connect_raw();
  const std::string too_long = longest + "y";
  ASSERT_EQ(write(raw, too_long.data(), too_long.size()), static_cast<ssize_t>(too_long.size()));
  close(raw);
  EXPECT_EQ(poll(), "");
  std::string big(511, 'x');
  big += std::string(89, 'y');
  ipc_send_message(big);
  char buf[513];
  EXPECT_EQ(ipc_check_message(buf, 512), 0) << "600 bytes do not fit in 512";
  ipc_send_message("PREV");
  EXPECT_EQ(poll(), "PREV") << "nothing of the dropped messages ever appears";
}

// The loop looks at the keys and the channel once a pass; the key read and the message
// step then take what that look found, each once.
TEST_F(Channel, OneLookOfThePassServesAWaitingKeyAndAWaitingClient) {
  ASSERT_EQ(ipc_init(), 1);
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  const int saved = dup(STDIN_FILENO);
  dup2(keys[0], STDIN_FILENO);
  close(keys[0]);

  ASSERT_EQ(write(keys[1], "q", 1), 1);
  EXPECT_EQ(ipc_send_message("NEXT"), Delivery::Queued);
  vorl::os::wait_inputs(STDIN_FILENO, ipc_listening());
  EXPECT_EQ(terminkey(), 'q');
  EXPECT_EQ(poll(), "NEXT");

  // A look that found nothing is not taken for the calls after the one it was for.
  vorl::os::wait_inputs(STDIN_FILENO, ipc_listening());
  EXPECT_EQ(terminkey(), -1);
  EXPECT_EQ(poll(), "");
  ASSERT_EQ(write(keys[1], "p", 1), 1);
  EXPECT_EQ(ipc_send_message("PREV"), Delivery::Queued);
  EXPECT_EQ(terminkey(), 'p');
  EXPECT_EQ(poll(), "PREV");

  close(keys[1]);
  while (terminkey() != -1) {
  }
  dup2(saved, STDIN_FILENO);
  close(saved);
}

TEST_F(Channel, ClientThatClosesWithoutWritingIsDropped) {
  ASSERT_EQ(ipc_init(), 1);
  close(connect_raw());
  ipc_send_message("NEXT");
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(poll(), "NEXT");
}

TEST_F(Channel, SilentClientIsDroppedAfterASecondWithoutBlocking) {
  using clock = std::chrono::steady_clock;
  ASSERT_EQ(ipc_init(), 1);
  int silent = connect_raw();
  const auto t0 = clock::now();
  ipc_send_message("NEXT");  // queued behind the silent one
  EXPECT_EQ(poll(10), "") << "the silent client has its chance first";
  std::string got;
  while (got.empty() && clock::now() - t0 < std::chrono::seconds(20)) {
    got = poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, "NEXT") << "the one behind it is served";
  EXPECT_GE(clock::now() - t0, std::chrono::seconds(1)) << "once the silent one has had its second";
  char byte;
  EXPECT_EQ(recv(silent, &byte, 1, MSG_DONTWAIT), 0) << "the player has hung up on it";
  close(silent);

  // A client that writes late is still heard.
  int late = connect_raw();
  EXPECT_EQ(poll(3), "");
  ASSERT_EQ(write(late, "STOP", 4), 4);
  EXPECT_EQ(poll(), "STOP");
  close(late);
}

TEST_F(Channel, RoleIsDecidedByOwnershipAcrossProcesses) {
  EXPECT_EQ(init_elsewhere(), 1) << "nobody owns it yet";
  ASSERT_EQ(ipc_init(), 1);
  EXPECT_EQ(init_elsewhere(), 0);
  EXPECT_EQ(ipc_init(), 0) << "a second attempt in the player's own process is a remote too";
  ipc_send_message("NEXT");
  EXPECT_EQ(poll(), "NEXT") << "a failed second attempt leaves the player's end alone";
  ipc_cleanup();
  struct stat st;
  EXPECT_NE(lstat((runtime + "/vorl_ipc").c_str(), &st), 0) << "socket removed at cleanup";
  EXPECT_EQ(init_elsewhere(), 1);
}

TEST_F(Channel, KilledPlayerLeavesAStaleSocketThatTheNextPlayerReplaces) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    char r = static_cast<char>(ipc_init());
    if (write(ready[1], &r, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  ASSERT_EQ(r, 1);
  EXPECT_EQ(ipc_init(), 0) << "the other player runs";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  struct stat st;
  ASSERT_EQ(lstat((runtime + "/vorl_ipc").c_str(), &st), 0) << "the killed player's socket is left";
  // Nobody listens and nobody holds the lock: no wait, no signal.
  EXPECT_EQ(ipc_send_message("LOST"), Delivery::NoPlayer);
  ASSERT_EQ(ipc_init(), 1);
  ipc_send_message("NEXT");
  EXPECT_EQ(poll(), "NEXT");
}

TEST_F(Channel, MessageWaitsForAPlayerThatHasTheLockButDoesNotListenYet) {
  // Two started at the same instant: one has just taken the lock, the other finds it
  // held and sends before the first listens.
  const std::string path = runtime + "/vorl_ipc";
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "a killed player's socket is still there" : "no socket yet");
    int lock = hold_lock();
    if (stale) close(bind_raw(false));  // bound, never listening: connects are refused
    std::atomic<bool> sending{false};
    std::string got;
    std::thread player([&] {
      while (!sending) std::this_thread::yield();
      // Late enough that the first try finds nobody; the sender's wait is far longer.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      unlink(path.c_str());
      int listener = bind_raw(true);
      pollfd ready{listener, POLLIN, 0};
      if (::poll(&ready, 1, 20000) == 1) {
        int client = accept(listener, nullptr, nullptr);
        char buf[16];
        ssize_t n = recv(client, buf, sizeof buf, 0);
        got.assign(buf, n > 0 ? n : 0);
        close(client);  // the sign that it was read
      }
      close(listener);
    });
    sending = true;
    EXPECT_EQ(ipc_send_message("NEXT"), Delivery::Taken) << "the message was given up";
    player.join();
    EXPECT_EQ(got, "NEXT") << "the message arrives whole";
    unlink(path.c_str());
    close(lock);
  }
}

TEST_F(Channel, WaitForAPlayerThatDoesNotListenIsOnlyWhileTheLockIsHeldAndIsBounded) {
  using clock = std::chrono::steady_clock;
  auto seconds_since = [](clock::time_point t) { return std::chrono::duration<double>(clock::now() - t).count(); };
  close(bind_raw(false));
  auto t = clock::now();
  EXPECT_EQ(ipc_send_message("LOST"), Delivery::NoPlayer);
  EXPECT_LT(seconds_since(t), 0.9) << "lock free: no player is starting, nothing to wait for";

  int lock = hold_lock();
  t = clock::now();
  EXPECT_EQ(ipc_send_message("LOST"), Delivery::Unreachable);
  double waited = seconds_since(t);
  EXPECT_GE(waited, 1.0) << "a starting or ending player is given more than a second";
  EXPECT_LT(waited, 30.0);
  close(lock);
}

TEST_F(Channel, ASenderThatFindsTheQueueFullWaitsForRoom) {
  ASSERT_EQ(ipc_init(), 1);
  std::vector<int> queued;
  for (int fd; queued.size() < 100000 && (fd = connect_nonblocking()) >= 0;) {
    queued.push_back(fd);
    ASSERT_EQ(write(fd, "NYAN", 4), 4);
  }
  ASSERT_EQ(errno, EAGAIN) << "the queue ends full";
  EXPECT_GE(queued.size(), 30u) << "a burst of remote controls fits in the queue";

  std::atomic<bool> done{false};
  Delivery delivery = Delivery::Unreachable;
  std::thread sender([&] {
    delivery = ipc_send_message("NEXT");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done) << "no room yet, and the wait is longer than this";
  size_t before = 0;
  std::string got;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       got != "NEXT" && std::chrono::steady_clock::now() < until;) {
    got = poll();
    if (got == "NYAN") ++before;
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sender.join();
  EXPECT_EQ(got, "NEXT") << "it got in once room was made";
  EXPECT_EQ(before, queued.size()) << "behind everybody who was there first";
  EXPECT_EQ(delivery, Delivery::Queued);
  for (int fd : queued) close(fd);
}

// A player in a process of its own that answers ipc_init's result, then waits for a
// word from the test and either reads one message (and answers it) or leaves as a
// player's shutdown does, without reading.
class OtherPlayer {
 public:
  explicit OtherPlayer(bool reads) {
    EXPECT_EQ(pipe(up_), 0);
    EXPECT_EQ(pipe(down_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      char status = static_cast<char>(ipc_init());
      if (write(up_[1], &status, 1) != 1) _exit(1);
      char go;
      if (read(down_[0], &go, 1) != 1) _exit(1);
      std::string got;
      for (int k = 0; reads && got.empty() && k < 4000; ++k) {
        char buf[64];
        int32_t n = ipc_check_message(buf, sizeof buf);
        if (n > 0) got.assign(buf, n);
        usleep(5000);
      }
      ipc_stop_listening();
      usleep(200000);  // the rest of its shutdown, with the lock still held
      ipc_cleanup();
      if (!got.empty() && write(up_[1], got.data(), got.size()) < 0) _exit(1);
      _exit(0);
    }
  }
  ~OtherPlayer() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    for (int fd : {up_[0], up_[1], down_[0], down_[1]}) close(fd);
  }
  int status() {
    char s = 0;
    return read(up_[0], &s, 1) == 1 ? s : -99;
  }
  void go() { EXPECT_EQ(write(down_[1], "g", 1), 1); }
  // What it read, once it has gone.
  std::string taken() {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(up_[1]);
    up_[1] = -1;
    char buf[64];
    ssize_t n = read(up_[0], buf, sizeof buf);
    return std::string(buf, n > 0 ? n : 0);
  }

 private:
  pid_t pid_ = -1;
  int up_[2] = {-1, -1}, down_[2] = {-1, -1};
};

TEST_F(Channel, ASenderLearnsWhetherThePlayerTookItsMessage) {
  for (bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "the player reads it" : "the player is on its way out");
    OtherPlayer player(reads);
    ASSERT_EQ(player.status(), 1);
    Delivery delivery = Delivery::Unreachable;
    std::thread sender([&] { delivery = ipc_send_message("PLAY:/b.wav"); });
    // Whether the message is in the queue before the player stops listening or comes
    // when it has, it is not taken; a reading player takes it in either case.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    player.go();
    sender.join();
    EXPECT_EQ(delivery, reads ? Delivery::Taken : Delivery::NoPlayer);
    EXPECT_EQ(player.taken(), reads ? "PLAY:/b.wav" : "");
  }
}

TEST_F(Channel, APlayerRemovesOnlyASocketThatIsStillItsOwn) {
  ASSERT_EQ(ipc_init(), 1);
  // The runtime folder is emptied under a running player, and a new one starts.
  const std::string path = runtime + "/vorl_ipc";
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(unlink((runtime + "/vorl_ipc.lock").c_str()), 0);
  OtherPlayer successor(true);
  ASSERT_EQ(successor.status(), 1);
  ipc_cleanup();  // the old one leaves
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << "the new player's socket is left";
  successor.go();
  EXPECT_EQ(ipc_send_message("NEXT"), Delivery::Taken);
  EXPECT_EQ(successor.taken(), "NEXT");
}

TEST_F(Channel, APlayerWhoseLockFileWasRemovedKeepsItsChannel) {
  // A cleaner of temporary files, or a hand, removes the lock file under a live player.
  ASSERT_EQ(ipc_init(), 1);
  ASSERT_EQ(unlink((runtime + "/vorl_ipc.lock").c_str()), 0);
  EXPECT_EQ(init_elsewhere(), 0) << "a newcomer that finds the player answering is its remote";
  struct stat st;
  ASSERT_EQ(lstat((runtime + "/vorl_ipc").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ipc_send_message("NEXT");
  EXPECT_EQ(poll(3), "NEXT") << "the player is still reachable on its own socket";
}

TEST_F(Channel, RuntimeFolderMustBeAbsoluteAndPrivate) {
  // A relative value would name another folder in every working folder: not used.
  std::string here = std::filesystem::current_path();
  ASSERT_EQ(chdir(root.c_str()), 0);
  setenv("XDG_RUNTIME_DIR", "run", 1);
  EXPECT_EQ(ipc_folder(), "/tmp/vorl-" + std::to_string(getuid()));
  ASSERT_EQ(chdir(here.c_str()), 0);

  // A link to a private folder is followed: the folder reached is what counts.
  std::string link = root + "/link";
  ASSERT_EQ(symlink(runtime.c_str(), link.c_str()), 0);
  setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
  EXPECT_EQ(ipc_init(), 1);
  ipc_cleanup();

  struct Case {
    const char* what;
    mode_t mode;  // 0: a plain file instead of a folder
    bool foreign;
  };
  const Case refused[] = {
      {"open to the group", 0750, false},
      {"open to others", 0701, false},
      {"writable by the group", 0720, false},
      {"a file", 0, false},
      {"another user's", 0700, true},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    if (c.foreign && geteuid() != 0) continue;  // needs root to hand a folder away
    std::string dir = root + "/bad";
    if (c.mode == 0) {
      close(open(dir.c_str(), O_CREAT | O_WRONLY, 0600));
    } else {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    }
    if (c.foreign) {
      ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    }
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    EXPECT_EQ(ipc_folder(), "");
    EXPECT_EQ(ipc_init(), -1);
    ipc_cleanup();
    ipc_send_message("NEXT");
    struct stat st;
    EXPECT_NE(lstat((dir + "/vorl_ipc.lock").c_str(), &st), 0) << "nothing was made in it";
    std::filesystem::remove_all(dir);
  }
}

TEST_F(Channel, SocketIsForTheOwnerOnly) {
  ASSERT_EQ(ipc_init(), 1);
  struct stat st;
  ASSERT_EQ(lstat((runtime + "/vorl_ipc").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Channel, ClientOfAnotherUserIsDroppedUnread) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(ipc_init(), 1);
  // Open the way on purpose, so that only the peer check stands between them.
  chmod(root.c_str(), 0755);
  chmod(runtime.c_str(), 0755);
  chmod((runtime + "/vorl_ipc").c_str(), 0666);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = connect_raw();
    _exit(write(fd, "QUIT", 4) == 4 ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the stranger got its message out";
  chmod(runtime.c_str(), 0700);  // our own sender uses only a private runtime folder
  ipc_send_message("NEXT");
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(poll(), "NEXT");
}

TEST_F(Channel, SendWithoutPlayerAndCleanupOnEveryRoad) {
  ipc_send_message("NEXT");  // no socket at all
  ipc_cleanup();             // never created
  ipc_cleanup();
  EXPECT_EQ(poll(), "");

  setenv("XDG_RUNTIME_DIR", (root + "/missing").c_str(), 1);
  EXPECT_EQ(ipc_init(), -1);
  ipc_cleanup();
  ipc_send_message("NEXT");
}

TEST_F(Channel, NoDescriptorLeaksOnAnyRoad) {
  int before = open_descriptors();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(ipc_init(), 1);
    EXPECT_EQ(ipc_init(), 0);
    ipc_send_message("NEXT");
    ipc_send_message(std::string(700, 'z'));
    ipc_send_message(std::string(IPC_MESSAGE_MAX + 1, 'z'));
    close(connect_raw());
    poll(4);
    int silent = connect_raw();
    poll(2);
    close(silent);  // still held by the player at cleanup
    ipc_cleanup();
    ipc_cleanup();
  }
  setenv("XDG_RUNTIME_DIR", (root + "/missing").c_str(), 1);
  EXPECT_EQ(ipc_init(), -1);
  ipc_send_message("NEXT");
  EXPECT_EQ(open_descriptors(), before);
}

TEST(PrivateFolder, OnlyAFolderOfThisUserClosedToOthersIsTaken) {
  const test_support::TempFolder folder("folder");
  ASSERT_FALSE(folder.root().empty());
  const std::string& root = folder.root();
  struct stat st;

  std::string fresh = root + "/fresh";
  EXPECT_TRUE(ipc_private_folder(fresh));
  ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ipc_private_folder(fresh)) << "an existing good one";

  std::string open_dir = root + "/open";
  mkdir(open_dir.c_str(), 0700);
  chmod(open_dir.c_str(), 0750);
  EXPECT_FALSE(ipc_private_folder(open_dir));

  std::string file = root + "/file";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_FALSE(ipc_private_folder(file));

  std::string link = root + "/link";
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ipc_private_folder(link)) << "a link is not the folder itself";

  if (geteuid() == 0) {
    std::string foreign = root + "/foreign";
    mkdir(foreign.c_str(), 0700);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ipc_private_folder(foreign));
  }
  EXPECT_FALSE(ipc_private_folder(root + "/missing/deeper"));
}

}  // namespace

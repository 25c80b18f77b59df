#include "player/listing.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "os/clock.h"
#include "os/console.h"
#include "os/file.h"
#include "os/ipc.h"
#include "os/path.h"
#include "os/text.h"
#include "player/error.h"
#include "player/remote.h"
#include "player/words.h"

namespace vorl {

namespace {

// A single-precision value as its shortest text of at most 7 significant digits:
// plain digits below 10,000,000, else d.dddddd "E+" ee with trailing zeros dropped.
std::string SINGLETEXT(float v) {
  char buf[32];
  if (v < 1e7f) {
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(v));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.6E", static_cast<double>(v));
  std::string s = buf;
  size_t e = s.find('E');
  std::string mantissa = s.substr(0, e), exponent = s.substr(e);
  while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
  if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  return mantissa + exponent;
}

// The listing's bytes once it stands under its name as a plain file of this user's;
// false while it is not there. In a shared folder anyone may put something under the
// expected name, and that is not the player's answer.
bool READLISTING(const std::string& path, std::string& bytes) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) return false;
  const os::OwnedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return false;
    throw RuntimeError(ERROR_ACCESS, LOCATION_LISTING_OPEN);
  }
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) return false;
  bytes.clear();
  if (!os::read_all(fd.get(), bytes)) throw RuntimeError(ERROR_READ, LOCATION_LISTING_READ);
  return true;
}

double ELAPSEDSINCE(double start) {
  double elapsed = vorl_timeofday() - start;
  if (elapsed < 0) elapsed += 86400;
  return elapsed;
}

}  // namespace

std::string TMPDIR() {
  const char* temp = std::getenv("TEMP");
  if (!temp || !*temp) temp = std::getenv("TMPDIR");
  if (!temp || !*temp) temp = "/tmp";
  return std::string(temp) + SLASH;
}

std::string LISTINGNAME(const std::string& tmpdir, double seconds, float r) {
  float T = static_cast<float>(std::floor(seconds * 1000));
  int32_t R = static_cast<int32_t>(std::floor(r * 1000000.0f));
  return tmpdir + "vorl_playlist_" + SINGLETEXT(T) + "_" + std::to_string(R) + ".txt";
}

std::string LISTINGTEXT(const Player& p) {
  std::string text = "=== Current Playlist ===\r\n";
  if (p.NFILES == 0) return text + "   (empty)\r\n";
  for (int32_t P_IDX = 0; P_IDX < p.NFILES; ++P_IDX) {
    text += P_IDX == p.I && p.MUSICHANDLE != 0 ? "-> " : "   ";
    text += p.FILE[P_IDX];
    text += "\r\n";
  }
  return text;
}

void WRITEPLAYLIST(const Player& p, const std::string& PLOUT) {
  std::string part = PLOUT + ".part";
  // The folder may be shared with other users, who can guess the name: the ".part" file
  // is always a new one of ours. Whatever already stands under that name (a planted
  // link or file) is neither followed nor written into, and nobody else needs to read
  // the listing. With the name taken the listing is dropped like any other that cannot
  // be written; the planted thing is left as it is.
  os::OwnedFd fd(open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  bool written = os::write_all(fd.get(), LISTINGTEXT(p));
  if (!fd.close()) written = false;
  // rename replaces a file of the final name in one step; a folder of that name makes
  // it fail. A listing that cannot be delivered is dropped: the request is not worth
  // the player's life, and the asker gives up after its wait.
  if (!written || rename(part.c_str(), PLOUT.c_str()) != 0) unlink(part.c_str());
}

int32_t REMOTEPLAYLIST() {
  vorl_randomize(vorl_timeofday());
  std::string PLFILE = LISTINGNAME(TMPDIR(), vorl_timeofday(), vorl_rnd());
  Sent sent = REMOTESEND(std::string(kPlaylistMessage) + PLFILE);
  if (!sent.taken) return sent.channel;
  double PLSTART = vorl_timeofday();
  using clock = std::chrono::steady_clock;
  const auto frame = std::chrono::microseconds(1000000 / 30);
  auto next = clock::now();
  while (ELAPSEDSINCE(PLSTART) < 3) {
    std::string bytes;
    if (READLISTING(PLFILE, bytes)) {
      std::string out;
      // The file holds paths as the playlist has them; on the terminal they go printable.
      for (std::string_view PLLINE : os::text_lines(bytes)) out += vorl_printable(std::string(PLLINE)) + "\n";
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
      if (unlink(PLFILE.c_str()) != 0) throw RuntimeError(ERROR_ACCESS, LOCATION_LISTING_DELETE);
      return 0;
    }
    next += frame;
    auto now = clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_for(next - now);
  }
  return 0;
}

}  // namespace vorl

// MP3 (and MPEG layers 1 and 2) through libmpg123, gapless, as float. The length is
// exact when the file has a Xing/LAME/VBRI header; otherwise mpg123 only estimates it,
// so a scan on a second handle works out the exact length on a thread of its own while
// the sound already plays, instead of holding up the open.
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>
#include <atomic>
#include <mutex>
#include <thread>

#include "os/file.h"
#include "sound/decoder.h"

namespace vorl::snd {
namespace {

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

// Closed (which a handle that never opened a stream takes as well), then deleted.
void close_handle(mpg123_handle* mh) {
  mpg123_close(mh);
  mpg123_delete(mh);
}
using Mpg123Handle = os::Owned<mpg123_handle, close_handle>;

Mpg123Handle new_handle() {
  init_once();
  int err = 0;
  Mpg123Handle owned(mpg123_new(nullptr, &err));
  if (!owned) return nullptr;
  mpg123_handle* mh = owned.get();
  mpg123_param(mh, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT, 0);
  mpg123_param(mh, MPG123_RESYNC_LIMIT, 16384, 0);
  // After a seek, layer III needs the frames before the target for its bit reservoir,
  // which reaches back 511 bytes: at the lowest bit rates that is six frames or more.
  // With mpg123's default of fewer, the first frames after a seek come out silent.
  mpg123_param(mh, MPG123_PREFRAMES, 10, 0);
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t n = 0;
  mpg123_rates(&rates, &n);
  for (size_t i = 0; i < n; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  return owned;
}

// A file reader that can be told to fail, so that a scan can be cut short.
struct ScanSource {
  int fd = -1;
  std::atomic<bool>* abort = nullptr;
};

mpg123_ssize_t scan_read(void* h, void* buf, size_t n) {
  auto* s = static_cast<ScanSource*>(h);
  if (s->abort->load(std::memory_order_relaxed)) return -1;
  return ::read(s->fd, buf, n);
}

off_t scan_seek(void* h, off_t off, int whence) {
  auto* s = static_cast<ScanSource*>(h);
  if (s->abort->load(std::memory_order_relaxed)) return -1;
  return ::lseek(s->fd, off, whence);
}

// Whether the first MPEG frame of the file carries a Xing/Info or VBRI header, from
// which mpg123 takes the exact length (and with LAME's extension, the gapless trim).
bool has_length_header(const std::string& path) {
  const os::OwnedFd fd = os::open_regular(path);
  if (!fd) return false;
  std::vector<unsigned char> b(64 * 1024);
  ssize_t got = ::read(fd.get(), b.data(), b.size());
  if (got <= 0) return false;
  b.resize(static_cast<size_t>(got));
  size_t pos = 0;
  if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
    pos = 10 + ((static_cast<size_t>(b[6] & 0x7F) << 21) | (static_cast<size_t>(b[7] & 0x7F) << 14) |
                (static_cast<size_t>(b[8] & 0x7F) << 7) | static_cast<size_t>(b[9] & 0x7F));
    if (b[5] & 0x10) pos += 10;
  }
  for (; pos + 4 <= b.size(); ++pos) {
    if (b[pos] == 0xFF && (b[pos + 1] & 0xE0) == 0xE0 && ((b[pos + 1] >> 1) & 3) != 0) break;
  }
  if (pos + 4 > b.size()) return false;
  bool mpeg1 = ((b[pos + 1] >> 3) & 3) == 3;
  bool mono = (b[pos + 3] >> 6) == 3;
  size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  auto tag_at = [&](size_t off, const char* tag) {
    return pos + off + 4 <= b.size() && std::memcmp(&b[pos + off], tag, 4) == 0;
  };
  return tag_at(4 + side, "Xing") || tag_at(4 + side, "Info") || tag_at(36, "VBRI");
}

// The file read through a buffer. Left to read the descriptor itself, libmpg123 makes
// two system calls per frame (its header, then the rest), some eighty a second.
class BufferedFile {
 public:
  explicit BufferedFile(os::OwnedFd fd) : fd_(std::move(fd)), buf_(kSize) {}

  static mpg123_ssize_t read(void* h, void* out, size_t n) {
    auto* f = static_cast<BufferedFile*>(h);
    auto* dst = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < n) {
      if (f->at_ == f->len_) {
        // A read as large as the buffer goes straight where it is wanted.
        if (n - done >= kSize) {
          ssize_t got = f->fill(dst + done, n - done);
          if (got < 0) return done ? static_cast<mpg123_ssize_t>(done) : -1;
          if (got == 0) break;
          done += static_cast<size_t>(got);
          continue;
        }
        ssize_t got = f->fill(f->buf_.data(), kSize);
        if (got < 0) return done ? static_cast<mpg123_ssize_t>(done) : -1;
        if (got == 0) break;
        f->at_ = 0;
        f->len_ = static_cast<size_t>(got);
      }
      size_t piece = std::min(n - done, f->len_ - f->at_);
      std::memcpy(dst + done, f->buf_.data() + f->at_, piece);
      f->at_ += piece;
      done += piece;
    }
    return static_cast<mpg123_ssize_t>(done);
  }

  // A place within what the buffer holds is reached without a system call.
  static off_t seek(void* h, off_t off, int whence) {
    auto* f = static_cast<BufferedFile*>(h);
    off_t start = f->end_ - static_cast<off_t>(f->len_);  // of the buffer's bytes in the file
    off_t here = start + static_cast<off_t>(f->at_);
    off_t target = whence == SEEK_SET ? off : whence == SEEK_CUR ? here + off : -1;
    if (whence != SEEK_END && target >= start && target <= f->end_) {
      f->at_ = static_cast<size_t>(target - start);
      return target;
    }
    off_t got = whence == SEEK_END ? ::lseek(f->fd_.get(), off, SEEK_END) : target < 0 ? -1 : ::lseek(f->fd_.get(), target, SEEK_SET);
    if (got < 0) return -1;
    f->at_ = f->len_ = 0;
    f->end_ = got;
    return got;
  }

 private:
  static constexpr size_t kSize = 64 * 1024;

  ssize_t fill(unsigned char* dst, size_t n) {
    ssize_t got;
    do got = ::read(fd_.get(), dst, n);
    while (got < 0 && errno == EINTR);
    if (got > 0) {
      end_ += got;
      // Bytes read past the buffer leave nothing of it to go back to.
      if (dst != buf_.data()) at_ = len_ = 0;
    }
    return got;
  }

  os::OwnedFd fd_;
  std::vector<unsigned char> buf_;
  size_t at_ = 0, len_ = 0;  // the next byte to hand out, and the end of what the buffer holds
  off_t end_ = 0;            // the descriptor's place in the file: just after the buffer's bytes
};

class Mpg123Decoder final : public Decoder {
 public:
  Mpg123Decoder(std::unique_ptr<BufferedFile> file, Mpg123Handle mh, long rate, int channels, const std::string& path)
      : file_(std::move(file)), mh_(std::move(mh)) {
    rate_ = static_cast<int>(rate);
    channels_ = channels;
    off_t len = mpg123_length(mh_.get());
    if (len >= 0) length_.store(len);
    if (!has_length_header(path)) scanner_ = std::thread([this, path] { scan(path); });
  }

  ~Mpg123Decoder() override {
    abort_.store(true);
    if (scanner_.joinable()) scanner_.join();
  }

  size_t read(float* out, size_t frames) override {
    // Data in another format than the one the sound was opened with is never played:
    // the stream ends there (a seek may find the opening format again).
    if (foreign_) return 0;
    size_t want = frames * static_cast<size_t>(channels_) * sizeof(float);
    size_t got_bytes = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out);
    for (int misses = 0; got_bytes < want && misses < 8;) {
      size_t done = 0;
      int rc = mpg123_read(mh_.get(), dst + got_bytes, want - got_bytes, &done);
      got_bytes += done;
      if (rc == MPG123_DONE) break;
      if (rc == MPG123_NEW_FORMAT) {
        if (!same_format()) {
          foreign_ = true;
          break;
        }
        continue;
      }
      if (rc != MPG123_OK) {
        if (done == 0) ++misses;
        continue;
      }
      if (done == 0) ++misses;
    }
    return got_bytes / (static_cast<size_t>(channels_) * sizeof(float));
  }

  bool seek(int64_t frame) override {
    // mpg123 takes a seek past the end without complaint and then plays nothing;
    // clamp it to what is known of the length.
    int64_t len = length();
    if (len >= 0) frame = std::min(frame, len);
    if (mpg123_seek(mh_.get(), static_cast<off_t>(frame), SEEK_SET) < 0) return false;
    foreign_ = !same_format();
    return true;
  }

 private:
  void scan(const std::string& path) {
    ScanSource src;
    src.abort = &abort_;
    const os::OwnedFd file = os::open_regular(path);
    if (!file) return;
    src.fd = file.get();
    Mpg123Handle mh = new_handle();
    if (mh && mpg123_replace_reader_handle(mh.get(), scan_read, scan_seek, nullptr) == MPG123_OK &&
        mpg123_open_handle(mh.get(), &src) == MPG123_OK && mpg123_scan(mh.get()) == MPG123_OK && !abort_.load()) {
      off_t len = mpg123_length(mh.get());
      if (len > 0) length_.store(len, std::memory_order_release);
    }
  }

  bool same_format() {
    long r = 0;
    int ch = 0, enc = 0;
    return mpg123_getformat(mh_.get(), &r, &ch, &enc) == MPG123_OK && r == rate_ && ch == channels_ &&
           enc == MPG123_ENC_FLOAT_32;
  }

  std::unique_ptr<BufferedFile> file_;  // mpg123 reads it but leaves closing it to us, after the handle
  Mpg123Handle mh_;
  bool foreign_ = false;
  std::atomic<bool> abort_{false};
  std::thread scanner_;
};

}  // namespace

std::unique_ptr<Decoder> open_mpg123(const std::string& path) {
  os::OwnedFd fd = os::open_regular(path);
  if (!fd) return nullptr;
  auto file = std::make_unique<BufferedFile>(std::move(fd));
  Mpg123Handle owned = new_handle();
  if (!owned) return nullptr;
  mpg123_handle* mh = owned.get();
  long rate = 0;
  int channels = 0, enc = 0;
  if (mpg123_replace_reader_handle(mh, BufferedFile::read, BufferedFile::seek, nullptr) != MPG123_OK ||
      mpg123_open_handle(mh, file.get()) != MPG123_OK || mpg123_getformat(mh, &rate, &channels, &enc) != MPG123_OK ||
      rate <= 0 || channels <= 0 || channels > 2 || enc != MPG123_ENC_FLOAT_32) {
    return nullptr;
  }
  // The formats allowed stay as they are: narrowed to this one, libmpg123 1.31 goes on
  // decoding a frame of another layer or rate into an output buffer sized for this
  // one, past its end. A change of format ends the sound instead (see read).
  return std::make_unique<Mpg123Decoder>(std::move(file), std::move(owned), rate, channels, path);
}

}  // namespace vorl::snd

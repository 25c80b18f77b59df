// The output on SDL: one device, float32 stereo at the rate of the sound it was opened
// for (the default device's before any), mixed in SDL's callback. With no usable
// device, a silent stand-in of our own, paced by the clock. SDL_AUDIODRIVER chooses
// the driver when set.
#include <SDL.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sound/output.h"

namespace vorl::snd {
namespace {

constexpr int kWantRate = 48000;
// Frames per callback. A device the user hears (through a sound server too) keeps short
// periods, so that a pause or a new track is heard at once; the silent drivers, paced
// by SDL's own sleeps, wake half as often for the same latency budget.
constexpr int kPeriod = 1024;
constexpr int kSilentPeriod = 2048;
// What a PulseAudio server is asked to buffer for the player, unless the user chose:
// its own default follows SDL's short period and wakes the client several times as
// often, while this still lets a key be heard well within a tenth of a second.
constexpr const char* kServerLatencyMs = "60";
// Below this a rate is a damaged header, not a device's.
constexpr int kMinRate = 1000;

void SDLCALL audio_callback(void* mixer, Uint8* stream, int len) {
  static_cast<const Mixer*>(mixer)->mix(reinterpret_cast<float*>(stream),
                                        static_cast<size_t>(len) / (2 * sizeof(float)));
}

bool is_silent_driver(const char* driver) {
  return driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0);
}

// Plays for a device that cannot be opened: mixes a period at every period of the
// clock and drops it. It is a thread of its own rather than SDL's silent driver, since
// SDL runs one driver at a time: each try of the real device would end the silent one,
// and the time until it started again would be lost from every sound's position.
// Deadlines are absolute, so a late wake-up is made up at the next.
class StandIn {
 public:
  ~StandIn() { stop(); }

  void start(const Mixer* mixer, int rate) {
    stop();
    buf_.assign(static_cast<size_t>(kSilentPeriod) * 2, 0.0f);
    quit_ = false;
    thread_ = std::thread([this, mixer, rate] { run(mixer, rate); });
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  bool running() const { return thread_.joinable(); }
  void pause(bool paused) { paused_.store(paused, std::memory_order_relaxed); }

 private:
  // Held back by more than this (a suspended machine), it starts counting afresh
  // rather than racing through what was missed.
  static constexpr auto kGiveUpAfter = std::chrono::milliseconds(500);

  void run(const Mixer* mixer, int rate) {
    pthread_setname_np(pthread_self(), "vorl-silent");
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(kSilentPeriod) * 1000000000 / rate);
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lk(mu_);
    while (!quit_) {
      lk.unlock();
      if (!paused_.load(std::memory_order_relaxed)) mixer->mix(buf_.data(), static_cast<size_t>(kSilentPeriod));
      next += period;
      auto now = std::chrono::steady_clock::now();
      if (now - next > kGiveUpAfter) next = now;
      lk.lock();
      cv_.wait_until(lk, next, [this] { return quit_; });
    }
  }

  std::vector<float> buf_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::atomic<bool> paused_{true};
};

class SdlOutput final : public Output {
 public:
  explicit SdlOutput(SdlTarget target) : target_(std::move(target)) {}

  int start(const Mixer& mixer) override {
    mixer_ = mixer;
    // The device opens when the first sound plays, on the worker once that sound's
    // data is ready, so that the device's first period already carries it: opened now,
    // it would start with periods of silence while a slow decoder (a SoundFont
    // loading) got ready, and the sound would wait behind them. Until then only the
    // driver is started, and the rate taken from the default device where the driver
    // can tell it. SDL picks a silent driver only when told to.
    setenv("PULSE_LATENCY_MSEC", kServerLatencyMs, 0);
    if (init_real()) {
      silent_asked_ = target_.driver.empty() && is_silent_driver(SDL_GetCurrentAudioDriver());
    } else if (SDL_AudioInit("dummy") != 0) {
      return 0;
    }
    SDL_AudioSpec spec{};
    rate_ = SDL_GetDefaultAudioInfo(nullptr, &spec, 0) == 0 && spec.freq >= kMinRate ? spec.freq : kWantRate;
    return rate_;
  }

  // SDL is asked for no changes: where a device cannot take the rate, SDL converts.
  bool takes_any_rate() const override { return true; }

  // The real device, or the silent one when there is no usable device. A device that
  // is lost or stood in for is reopened at this rate too: the mix goes on unchanged.
  bool open(int rate) override {
    if (rate >= kMinRate) rate_ = rate;
    dev_ = 0;
    if (init_real()) dev_ = open_device();
    if (dev_) {
      on_real();
    } else {
      stand_in();
    }
    return true;
  }

  void pause(bool paused) override {
    if (dev_) SDL_PauseAudioDevice(dev_, paused ? 1 : 0);
    silent_.pause(paused);
  }

  void close() override {
    if (dev_) SDL_CloseAudioDevice(dev_);
    dev_ = 0;
    silent_.stop();
    standing_in_ = false;
  }

  bool is_open() const override { return dev_ != 0 || silent_.running(); }

  // The disk driver keeps its device, as a new one would start its file afresh.
  bool closes_when_silent() const override {
    const char* driver = SDL_GetCurrentAudioDriver();
    return !(driver && std::strcmp(driver, "disk") == 0);
  }

  // A device lost again soon after it was reopened goes to the silent driver, so a
  // broken device is not reopened over and over; standing in for the real device, the
  // silent driver tries it again now and then (never when the silent driver was asked
  // for).
  void replace_if_lost() override {
    auto now = std::chrono::steady_clock::now();
    if (dev_ && SDL_GetAudioDeviceStatus(dev_) == SDL_AUDIO_STOPPED) {
      bool again = reopened_ && now - reopened_at_ < kLostAgain;
      reopen(!again, now);
    } else if (standing_in_ && now >= next_try_) {
      try_real(now);
    }
  }

  // This thread opens devices, so SDL may keep things for it (an error text); not
  // being one of SDL's own threads, it has to free them itself.
  void worker_ends() override { SDL_TLSCleanup(); }

  void quit() override {
    close();
    SDL_AudioQuit();
  }

 private:
  // A real device lost again within this long of a reopening counts as broken.
  static constexpr auto kLostAgain = std::chrono::seconds(5);
  // How often the silent stand-in tries the real device again. A failed try costs a
  // driver start that finds nothing (a refused connection to a sound server that is
  // not there, about a millisecond); the stand-in plays on meanwhile.
  static constexpr auto kRetry = std::chrono::seconds(2);

  // Starts the real driver: the one a real device last played on, so that a sound
  // server's return is waited for rather than another driver taking the hardware from
  // under it; before that, the one named or SDL's choice. SDL_AudioInit ends the
  // driver that runs first.
  bool init_real() {
    const std::string& name = !real_driver_.empty() ? real_driver_ : target_.driver;
    return SDL_AudioInit(name.empty() ? nullptr : name.c_str()) == 0;
  }

  // Closes the device and opens the real one (when `real`) or else the silent one,
  // playing: the mixer takes up every sound where it stands.
  void reopen(bool real, std::chrono::steady_clock::time_point now) {
    SDL_CloseAudioDevice(dev_);
    dev_ = 0;
    reopened_ = true;
    reopened_at_ = now;
    if (real && init_real()) dev_ = open_device();
    if (dev_) {
      on_real();
    } else {
      stand_in();
    }
    pause(false);
  }

  // The stand-in plays on while the real device is tried; only a device that opens
  // takes over, from the stand-in's last period on.
  void try_real(std::chrono::steady_clock::time_point now) {
    if (init_real()) dev_ = open_device();
    if (!dev_) {
      SDL_AudioQuit();
      next_try_ = std::chrono::steady_clock::now() + kRetry;
      return;
    }
    silent_.stop();
    reopened_ = true;
    reopened_at_ = now;
    on_real();
    pause(false);
  }

  void on_real() {
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver) real_driver_ = driver;
    standing_in_ = false;
  }

  // Paused until the caller starts it, as a device is.
  void stand_in() {
    SDL_AudioQuit();
    silent_.pause(true);
    silent_.start(&mixer_, rate_);
    standing_in_ = !silent_asked_;
    // Counted from the end of the try: where a failing driver takes seconds to give up
    // (a slow or loaded machine), the next try still leaves time between the two.
    next_try_ = std::chrono::steady_clock::now() + kRetry;
  }

  SDL_AudioDeviceID open_device() {
    SDL_AudioSpec want{}, have{};
    want.freq = rate_;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = is_silent_driver(SDL_GetCurrentAudioDriver()) ? kSilentPeriod : kPeriod;
    want.callback = audio_callback;
    want.userdata = &mixer_;
    std::string name = target_.device ? target_.device() : std::string();
    return SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, 0);
  }

  const SdlTarget target_;
  Mixer mixer_{};
  int rate_ = 0;  // the rate the device opens (and reopens) at
  SDL_AudioDeviceID dev_ = 0;
  bool reopened_ = false;
  std::chrono::steady_clock::time_point reopened_at_;
  std::string real_driver_;   // the driver a real device last opened on
  bool silent_asked_ = false;  // SDL's silent driver was asked for: nothing to wait for
  bool standing_in_ = false;   // the silent driver plays while the real device cannot
  std::chrono::steady_clock::time_point next_try_;
  StandIn silent_;  // last: its thread mixes through mixer_
};

}  // namespace

std::unique_ptr<Output> sdl_output(SdlTarget target) { return std::make_unique<SdlOutput>(std::move(target)); }

}  // namespace vorl::snd

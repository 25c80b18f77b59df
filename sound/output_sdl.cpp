// The output on SDL: one device, float32 stereo at the default device's rate, mixed
// in SDL's callback. With no usable device, SDL's silent driver, still paced in real
// time. SDL_AUDIODRIVER chooses the driver when set.
#include <SDL.h>
#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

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

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}
void sdl_quiet(void*, int, SDL_LogPriority, const char*) {}

void SDLCALL audio_callback(void* mixer, Uint8* stream, int len) {
  static_cast<const Mixer*>(mixer)->mix(reinterpret_cast<float*>(stream),
                                        static_cast<size_t>(len) / (2 * sizeof(float)));
}

class SdlOutput final : public Output {
 public:
  int start(const Mixer& mixer) override {
    mixer_ = mixer;
    snd_lib_error_set_handler(alsa_quiet);
    SDL_LogSetOutputFunction(sdl_quiet, nullptr);
    // The device opens when the first sound plays, on the worker once that sound's
    // data is ready, so that the device's first period already carries it: opened now,
    // it would start with periods of silence while a slow decoder (a SoundFont
    // loading) got ready, and the sound would wait behind them. Until then only the
    // driver is started, and the rate taken from the default device where the driver
    // can tell it.
    setenv("PULSE_LATENCY_MSEC", kServerLatencyMs, 0);
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_AudioInit(nullptr) != 0 && SDL_AudioInit("dummy") != 0) return 0;
    SDL_AudioSpec spec{};
    rate_ = SDL_GetDefaultAudioInfo(nullptr, &spec, 0) == 0 && spec.freq >= kMinRate ? spec.freq : kWantRate;
    return rate_;
  }

  // The default device, or the silent one when there is no usable device.
  bool open() override {
    dev_ = 0;
    if (SDL_WasInit(SDL_INIT_AUDIO) || SDL_AudioInit(nullptr) == 0) dev_ = open_device();
    if (!dev_) {
      SDL_AudioQuit();
      if (SDL_AudioInit("dummy") == 0) dev_ = open_device();
    }
    return dev_ != 0;
  }

  void pause(bool paused) override {
    if (dev_) SDL_PauseAudioDevice(dev_, paused ? 1 : 0);
  }

  void close() override {
    if (dev_) SDL_CloseAudioDevice(dev_);
    dev_ = 0;
  }

  bool is_open() const override { return dev_ != 0; }

  // The disk driver keeps its device, as a new one would start its file afresh.
  bool closes_when_silent() const override {
    const char* driver = SDL_GetCurrentAudioDriver();
    return !(driver && std::strcmp(driver, "disk") == 0);
  }

  // A device lost again soon after it was reopened goes to the silent driver, so a
  // broken device is not reopened over and over.
  void replace_if_lost() override {
    if (!dev_ || SDL_GetAudioDeviceStatus(dev_) != SDL_AUDIO_STOPPED) return;
    SDL_CloseAudioDevice(dev_);
    auto now = std::chrono::steady_clock::now();
    bool again = reopened_ && now - reopened_at_ < std::chrono::seconds(5);
    reopened_ = true;
    reopened_at_ = now;
    if (again) {
      SDL_AudioQuit();
      dev_ = SDL_AudioInit("dummy") == 0 ? open_device() : 0;
    } else {
      open();
    }
    pause(false);
  }

  // This thread opens devices, so SDL may keep things for it (an error text); not
  // being one of SDL's own threads, it has to free them itself.
  void worker_ends() override { SDL_TLSCleanup(); }

  void quit() override {
    close();
    SDL_AudioQuit();
  }

 private:
  SDL_AudioDeviceID open_device() {
    SDL_AudioSpec want{}, have{};
    want.freq = rate_;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    const char* driver = SDL_GetCurrentAudioDriver();
    bool silent = driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0);
    want.samples = silent ? kSilentPeriod : kPeriod;
    want.callback = audio_callback;
    want.userdata = &mixer_;
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }

  Mixer mixer_{};
  int rate_ = 0;
  SDL_AudioDeviceID dev_ = 0;
  bool reopened_ = false;
  std::chrono::steady_clock::time_point reopened_at_;
};

}  // namespace

std::unique_ptr<Output> sdl_output() { return std::make_unique<SdlOutput>(); }

}  // namespace vorl::snd

// Where the mix goes. The engine opens its output when something is to be heard and
// closes it after a moment of silence; an open output pulls mixed frames from the
// mixer, a device from its own callback thread, a test's output when the test asks.
// Every call but the pulls comes from one thread at a time: the program's thread
// before the engine's worker runs (start), the worker while it runs, the exit after
// it has stopped (quit). The layer's threads: sound/engine.h.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vorl::snd {

struct Mixer {
  // Mixes `frames` stereo frames (interleaved floats) into `out` from what the decoders
  // have made: no lock that can wait, no allocation, no file. For a device's callback.
  void (*mix)(float* out, size_t frames);
  // The same, once every playing sound has the frames decoded (or its end), waiting up
  // to a few seconds for the worker: for an output that no clock paces, so that what
  // comes out does not depend on thread timing.
  void (*mix_when_decoded)(float* out, size_t frames);
};

class Output {
 public:
  virtual ~Output() = default;
  // Readies the driver without opening a device; the rate the mix is to be made at
  // until a sound asks for another, 0 when there is no output at all.
  virtual int start(const Mixer& mixer) = 0;
  // Whether the output can open at any rate it is asked for (converting itself where
  // its device cannot take it), so that the mix may follow the sound it is opened for.
  virtual bool takes_any_rate() const = 0;
  // Opens the device, paused, for a mix at `rate` (the one start gave, unless
  // takes_any_rate); false when none opens.
  virtual bool open(int rate) = 0;
  // Holds the device's pulls while `paused`; an output that pulls nothing by itself
  // has nothing to hold.
  virtual void pause(bool /*paused*/) {}
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Whether the output may be closed while nothing is heard and opened again later.
  virtual bool closes_when_silent() const = 0;
  // Looked at by the worker on its passes, no sooner than a tenth of a second after
  // the last look; the worker passes at least every quarter of a second while something
  // plays, and every second while a silent device stays open. A device that
  // went away is replaced, and the mix goes on there from where it was; a silent
  // stand-in for a device that was lost or never opened gives way to the real device
  // once it opens again. Quick and bounded: the worker keeps the rings filled meanwhile.
  // An output without a device loses nothing.
  virtual void replace_if_lost() {}
  // The worker, which opened and closed the devices, ends.
  virtual void worker_ends() {}
  // At process end, once the worker has stopped.
  virtual void quit() {}
};

// What the SDL output plays on. By default the driver SDL picks (SDL_AUDIODRIVER when
// set) and its default device; SDL's silent drivers picked that way were asked for, so
// nothing stands in for them. The layer's own tests name a driver and a device that
// stand for a real output, to take it away and bring it back.
struct SdlTarget {
  std::string driver;                  // "" for SDL's choice
  std::function<std::string()> device;  // the device to open at each open; unset: the default
};

// The device through SDL, or SDL's silent driver when none opens.
std::unique_ptr<Output> sdl_output(SdlTarget target = {});

}  // namespace vorl::snd

#include "player/startup.h"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "player/config.h"
#include "player/error.h"
#include "player/loop.h"
#include "player/options.h"
#include "os/console.h"
#include "os/ipc.h"
#include "os/path.h"
#include "player/remote.h"
#include "playlist/playlist.h"
#include "sound/sound.h"
#include "terminal/terminal.h"

namespace vorl {

// Ends the process with status 0. The sound layer's threads may still be playing:
// static destructors are not run underneath them.
[[noreturn]] static void finish() {
  std::fflush(nullptr);
  _exit(0);
}

Road STARTUP(Player& p, int argc, char** argv) {
  SLASH = std::string(1, '/');
  p.FILE.assign(16, std::string());
  p.NFILES = 0;
  // The current folder is already the caller's.

  p.IPC_STATUS = ipc_init();
  // A remote control whose player went away before taking its message has taken the
  // channel itself, and goes on as the player with its own command line.
  if (p.IPC_STATUS == 0) p.IPC_STATUS = REMOTECONTROL(argc, argv);
  if (p.IPC_STATUS == 0) return Road::Exit;
  if (p.IPC_STATUS != 1) {
    vorl_printline("Error initializing Inter-Process Communication.");
    return Road::Shutdown;
  }

  vorl_install_signals();
  echooff();
  CURSOROFF();
  std::fflush(stdout);

  p.VOLUME = 1;
  p.REPEAT = 0;
  p.SHUFFLE = 0;
  p.NOOUTPUT = 0;
  p.TIMEVIS = 1;
  p.NYAN = 0;
  p.MARQUEEOFFSET = 0;
  p.SERVER = 0;
  p.MAXWIDTH = 0;
  p.MUSICHANDLE = 0;
  p.PLAYNEXT = 0;
  p.AUTONEXT = 0;
  p.FAILCOUNT = 0;
  p.GOTOIDLE = 0;
  p.LASTERR = "";

  CONFIGSTEP(p);
  if (!COMMANDLINEWALK(p, argc, argv)) return Road::Shutdown;

  if (p.NFILES == 0 && p.SERVER == 0) {
    vorl_printline("please specify file to play (or use --server to start and wait for something to play).");
    return Road::Shutdown;
  }
  if (p.SHUFFLE == -1) SHUFFLEARRAY(p.FILE, p.NFILES);

  p.STATE = "waiting ";
  p.SONGNAME = "standing by";
  p.I = 0;
  p.PLAYNEXT = 0;
  if (p.NFILES > 0) {
    // The first pass's track change opens entry 0.
    p.I = -1;
    p.PLAYNEXT = 1;
  }
  return Road::MainLoop;
}

void SHUTDOWNSTEPS(Player& p) {
  // A player on its way out takes no more messages: whoever calls now, or waits in the
  // queue, learns that nobody took theirs and becomes the next player.
  ipc_stop_listening();
  // Not stopped first: the sound ends with the process.
  if (p.MUSICHANDLE != 0) sound_close(p.MUSICHANDLE);
  ipc_cleanup();
  // The cursor stands at the start of the first status line: erase both, come back.
  std::string erase = CLEARREST() + "\n" + CLEARREST() + CURSORBACK() + "\x1b[0m";
  std::fputs(erase.c_str(), stdout);
  std::fflush(stdout);
  CURSORON();
  std::fflush(stdout);
  echoon();
  if (!p.LASTERR.empty()) vorl_printline(p.LASTERR);
}

void SHUTDOWN(Player& p) {
  SHUTDOWNSTEPS(p);
  finish();
}

void RUNTIMEERROR(Player& p, int32_t error_number, int32_t location) {
  std::string line = "\x1b[0mvorl: runtime error  " + std::to_string(error_number) + "  on line  " +
                     std::to_string(location) + " ";
  vorl_printline(line);
  SHUTDOWN(p);
}

void RUNGUARDED(Player& p, int32_t location, const std::function<void()>& body) {
  int32_t number = 0;
  try {
    body();
    return;
  } catch (const RuntimeError& e) {
    number = e.number;
    location = e.location;
  } catch (const std::bad_alloc&) {
    number = ERROR_OUT_OF_MEMORY;
  } catch (const std::out_of_range&) {
    number = ERROR_OUT_OF_RANGE;
  } catch (const std::exception&) {
    number = ERROR_OTHER;
  } catch (...) {
    number = ERROR_UNKNOWN;
  }
  // Reported outside the handler, so the exception's memory is already released.
  RUNTIMEERROR(p, number, location);
}

void main_program(int argc, char** argv) {
  // Lives outside the guarded part, so the error handler's shutdown sees the state as
  // the failure left it.
  static Player p;
  Road road = Road::Shutdown;
  RUNGUARDED(p, LOCATION_STARTUP, [&] { road = STARTUP(p, argc, argv); });
  if (road == Road::Exit) finish();
  if (road == Road::MainLoop) RUNGUARDED(p, LOCATION_MAINLOOP, [&] { MAINLOOP(p); });
  SHUTDOWN(p);
}

}  // namespace vorl

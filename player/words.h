// The control messages, said once for both ends of the channel: the remote control
// sends them, the player's message step carries them out, and the fuzz seeds start from
// them. A player ignores any text that is no message, so a word misspelt on one end
// would fail without a sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace vorl {

// The messages without an argument.
enum class Command : uint8_t { next, prev, play, pause, stop, quit, repeat, repeat1, repeatoff, shuffle, nyan, nyanoff };

struct RemoteWord {
  std::string_view option;   // the remote control's word
  std::string_view message;  // the text it sends
  Command command;           // what the player does on it
};

inline constexpr RemoteWord kRemoteWords[] = {
    {"--next", "NEXT", Command::next},
    {"--prev", "PREV", Command::prev},
    {"--play", "PLAY", Command::play},
    {"--pause", "PAUSE", Command::pause},
    {"--stop", "STOP", Command::stop},
    {"--quit", "QUIT", Command::quit},
    {"--repeat", "REPEAT", Command::repeat},
    {"--repeat-1", "REPEAT1", Command::repeat1},
    {"--repeat-off", "REPEATOFF", Command::repeatoff},
    {"--shuffle", "SHUFFLE", Command::shuffle},
    {"--nyan", "NYAN", Command::nyan},
    {"--nyan-off", "NYANOFF", Command::nyanoff},
};

constexpr const RemoteWord* word_of_option(std::string_view option) {
  for (const RemoteWord& w : kRemoteWords) {
    if (w.option == option) return &w;
  }
  return nullptr;
}

constexpr const RemoteWord* word_of_message(std::string_view message) {
  for (const RemoteWord& w : kRemoteWords) {
    if (w.message == message) return &w;
  }
  return nullptr;
}

// Each word and each text once, and each command in the place of its number.
constexpr bool words_are_distinct() {
  constexpr size_t n = std::size(kRemoteWords);
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<size_t>(kRemoteWords[i].command) != i) return false;
    for (size_t j = 0; j < i; ++j) {
      if (kRemoteWords[i].option == kRemoteWords[j].option || kRemoteWords[i].message == kRemoteWords[j].message)
        return false;
    }
  }
  return n == static_cast<size_t>(Command::nyanoff) + 1;
}
static_assert(words_are_distinct());

// The messages whose argument follows the text.
inline constexpr std::string_view kSoundbankMessage = "SOUNDBANK:";
inline constexpr std::string_view kWidthMessage = "WIDTH:";
inline constexpr std::string_view kVolumeMessage = "VOL:";
inline constexpr std::string_view kAddMessage = "ADD:";
inline constexpr std::string_view kReplaceMessage = "PLAY:";
inline constexpr std::string_view kPlaylistMessage = "GET_PLAYLIST:";
// The argument of the sound-bank message that asks for the built-in bank.
inline constexpr std::string_view kDefaultBank = "default";

}  // namespace vorl

/*
 * Refuses every MIDI file with nullptr, and leaves library logging untouched.
 */
#include "sound/decoder.h"
namespace vorl::snd {
std::unique_ptr<Decoder> open_midi(const std::string&, const OpenOptions&) { return nullptr; }
void silence_library_logs() {}
}  // namespace vorl::snd

// Track tags: title and artist read from an audio file's own tags, chosen by the
// file's extension. Readers never print, never create or change a file, and leave
// their outputs untouched unless the field is found.
#pragma once

#include <cstdint>
#include <string>

namespace vorl {

// Picks the reader by the path's extension (lower-cased text after the last ".");
// an extension without a reader leaves both texts as they are.
void AUDIOINFO(const std::string& path, std::string& artist, std::string& title);

// The readers. Each tests that the path names an existing file (not a folder) before
// it opens it read-only, and assigns an output only when it meets that output's field.
void FLACINFO(const std::string& path, std::string& artist, std::string& title);
void OGGINFO(const std::string& path, std::string& artist, std::string& title);
void WAVINFO(const std::string& path, std::string& artist, std::string& title);
void AIFFINFO(const std::string& path, std::string& artist, std::string& title);
void MP3INFO(const std::string& path, std::string& artist, std::string& title);
void MP4INFO(const std::string& path, std::string& artist, std::string& title);
void MODINFO(const std::string& path, std::string& artist, std::string& title);
void XMINFO(const std::string& path, std::string& artist, std::string& title);
void S3MINFO(const std::string& path, std::string& artist, std::string& title);
void ITINFO(const std::string& path, std::string& artist, std::string& title);
void MIDIINFO(const std::string& path, std::string& artist, std::string& title);

// Vorbis comment list found after the first byte 3 + "vorbis" in a buffer.
void PARSEVORBISCOMMENTS(const std::string& buffer, std::string& artist, std::string& title);

// The value of the first "data" atom that starts within 64 bytes of the first
// occurrence of the 4-byte tag; the value is left alone when there is none that fits.
void PARSEMP4ATOM(const std::string& buffer, const std::string& tag, std::string& value);

// Drops every byte below 32 wherever it stands, then trims spaces at both ends.
std::string CLEANSTRING(const std::string& text);

// Signed little-endian value of the 4 bytes at a 1-based position; -1 when the
// position is below 1 or fewer than 4 bytes lie at and after it.
int32_t READLE32(const std::string& text, int32_t position);

// Signed big-endian value of the first 4 bytes (missing bytes count as zero).
int32_t READBE32(const std::string& text);

}  // namespace vorl

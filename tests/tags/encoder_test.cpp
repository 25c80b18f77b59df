// Files written by a real encoder (libsndfile), tags set the way an application sets
// them, read back by the readers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <sndfile.h>

#include "tags/tags.h"
#include "tests/tags/fixture.h"

using tagtest::Found;

namespace {

// Decides on which side of the samples encode() sets the strings. In WAV and AIFF this moves the
// text to the front or the end of the file, so the readers must find it in both places.
enum class When { BeforeAudio, AfterAudio, Never };

// Writes half a second of a tone; the strings are set before or after the samples.
bool encode(const std::string& path, int format, When when, const char* artist, const char* title) {
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = 1;
  info.format = format;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  if (sf == nullptr) return false;
  auto tag = [&] {
    sf_set_string(sf, SF_STR_TITLE, title);
    sf_set_string(sf, SF_STR_ARTIST, artist);
  };
  if (when == When::BeforeAudio) tag();
  std::vector<float> samples(11025);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  // sf_writef_float counts frames, and with one channel a frame is one sample, so the full 11025
  // must come back.
  bool ok = sf_writef_float(sf, samples.data(), static_cast<sf_count_t>(samples.size())) ==
            static_cast<sf_count_t>(samples.size());
  if (when == When::AfterAudio) tag();
  // sf_close stands first so that the handle is released even after a short write. Its result
  // counts too, because strings set after the audio reach the file only on closing.
  return sf_close(sf) == 0 && ok;
}

}  // namespace

TEST(EncodedFiles, TagsWrittenByLibsndfileAreRead) {
  const char* artist = "Encoder Artist";
  const char* title = "Caf\xc3\xa9 Title";  // UTF-8 stays as stored
  struct Case {
    const char* name;
    int format;
    When when;
  } cases[] = {
      {"start.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, When::BeforeAudio},
      {"end.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, When::AfterAudio},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, When::AfterAudio},
      {"t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, When::BeforeAudio},
      {"t.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, When::BeforeAudio},
      {"t.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, When::BeforeAudio},
      {"end.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, When::AfterAudio},
  };
  for (const Case& c : cases) {
    tagtest::TempDir dir;
    std::string path = dir.path(c.name);
    // A format the library cannot write stops the test here instead of showing up below as a
    // reader's mismatch.
    ASSERT_TRUE(encode(path, c.format, c.when, artist, title)) << c.name;
    Found found;
    vorl::AUDIOINFO(path, found.artist, found.title);
    EXPECT_EQ(found, Found({artist, title})) << c.name;
  }
}

// Both outputs start empty, so text the encoder stores by itself, such as the vendor string of
// Vorbis comments, would show if a reader took it for a tag.
TEST(EncodedFiles, UntaggedFilesGiveNothing) {
  const char* names[] = {"u.wav", "u.flac", "u.ogg", "u.aiff"};
  const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                         SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_AIFF | SF_FORMAT_PCM_16};
  for (size_t i = 0; i < 4; ++i) {
    tagtest::TempDir dir;
    std::string path = dir.path(names[i]);
    // The empty strings never reach the file, since When::Never runs neither call of the lambda.
    ASSERT_TRUE(encode(path, formats[i], When::Never, "", "")) << names[i];
    Found found;
    vorl::AUDIOINFO(path, found.artist, found.title);
    EXPECT_EQ(found, Found({"", ""})) << names[i];
  }
}

// AUDIOINFO on arbitrary file contents. The first byte of the input picks the file's
// extension, and with it the reader; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/extensions.h"
#include "fuzz/fuzz_support.h"
#include "tags/tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* extension = vorlfuzz::kExtensions[data[0] % vorlfuzz::kExtensionCount];
  const std::string path = vorlfuzz::ProcessDir::path() + "/track." + extension;
  vorlfuzz::write_file(path, data + 1, size - 1);
  std::string artist = "unset artist", title = "unset title";
  vorl::AUDIOINFO(path, artist, title);
  return 0;
}

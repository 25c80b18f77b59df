// The fuzz targets as the corpus replay sees them. Each target's source defines
// LLVMFuzzerTestOneInput; the replay build compiles it under the name below instead,
// so that one binary holds them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

extern "C" {
int vorl_fuzz_audioinfo(const uint8_t* data, size_t size);
int vorl_fuzz_number(const uint8_t* data, size_t size);
int vorl_fuzz_config(const uint8_t* data, size_t size);
int vorl_fuzz_parsem3u(const uint8_t* data, size_t size);
int vorl_fuzz_message(const uint8_t* data, size_t size);
}

namespace vorlfuzz {

struct Target {
  const char* name;  // also the folder under fuzz/corpus/
  int (*run)(const uint8_t* data, size_t size);
};

inline void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

inline const Target kTargets[] = {
    {"audioinfo", vorl_fuzz_audioinfo},
    {"number", vorl_fuzz_number},
    {"config", vorl_fuzz_config},
    {"parsem3u", vorl_fuzz_parsem3u},
    {"message", vorl_fuzz_message},
};

}  // namespace vorlfuzz

// A builder of binary fixtures shared by the tests and the fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace testing_bytes {

// Bytes written in the order given; each appender returns the builder so that a
// fixture reads like the layout it stands for.
struct Bytes {
  std::string s;

  Bytes& str(const std::string& text) { s += text; return *this; }
  Bytes& raw(std::initializer_list<int> bytes) {
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return *this;
  }
  Bytes& zeros(size_t n) { s.append(n, '\0'); return *this; }
  Bytes& fill(size_t n, char c) { s.append(n, c); return *this; }
  Bytes& le32(uint32_t v) {
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    return *this;
  }
  Bytes& be32(uint32_t v) {
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    return *this;
  }
  Bytes& be24(uint32_t v) {
    for (int k = 2; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    return *this;
  }
  // Text padded with zero bytes (or cut) to a fixed width.
  Bytes& field(const std::string& text, size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, '\0');
    s += f;
    return *this;
  }
  Bytes& bytes(const Bytes& other) { s += other.s; return *this; }
  size_t size() const { return s.size(); }
};

}  // namespace testing_bytes

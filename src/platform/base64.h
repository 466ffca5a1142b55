// Base64 (RFC 4648), the program's one: for attachments in the lines a MIME
// body carries, for encoded words in header fields, and for the forms of a
// login that no failure text or log may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

// Base64 of bytes in one piece, without line breaks.
std::string base64(std::string_view bytes);

// The value of a base64 character (0 to 63); -1 for any other character.
int base64_value(char c);

// The bytes that a run of base64 characters stands for, read from its
// first one (no padding, no line breaks; what a last partial group holds
// of a byte is dropped).
std::string base64_decoded(std::string_view chars);

// Base64 in lines of 76 characters joined by CR LF, the last one without a
// line end, from bytes given in pieces: every piece but the last is whole
// lines (a multiple of kLineBytes).
class Base64Lines {
 public:
  static constexpr std::size_t kLineBytes = 57;  // 76 characters

  // The characters that n bytes give in all.
  static uint64_t length(uint64_t n) {
    return n == 0 ? 0 : (n + 2) / 3 * 4 + (n - 1) / kLineBytes * 2;
  }

  // The room add() needs for n bytes.
  static constexpr std::size_t room(std::size_t n) {
    return (n + kLineBytes - 1) / kLineBytes * (76 + 2);
  }

  // Writes the base64 of the next n bytes from `out` on, room(n) characters
  // at most; returns the end of what it wrote.
  char* add(const unsigned char* bytes, std::size_t n, char* out);

 private:
  bool started_ = false;  // a line has been written: the next one needs a CR LF first
};

}  // namespace vx

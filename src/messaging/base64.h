// Base64 (RFC 4648), the one encoder of the component: for attachments in
// the lines a MIME body carries, for encoded words in header fields, and
// for the forms of a login that a failure's text must never hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::messaging {

// Base64 of bytes in one piece, without line breaks.
std::string base64(std::string_view bytes);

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

}  // namespace vx::messaging

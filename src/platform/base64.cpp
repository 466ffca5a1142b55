/*
 * Base64 encoding runs through a table of character pairs, one pair for each 12-bit value, so a
 * whole 3-byte group costs two table copies. Only a trailing group of one or two bytes goes
 * through the alphabet one character at a time. Base64Lines cuts its input into 57-byte lines and
 * hands each one to the same encoder, keeping one flag across calls for the CR LF between lines.
 * Decoding shifts 6 bits per character into an accumulator and emits a byte whenever 8 bits are
 * pending.
 */
#include "base64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vx {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two base64 characters for every 12 bits, so each 3 bytes take two
// lookups.
const std::array<char, 8192>& pairs() {
  // Built once, on the first call, and shared by every later encode.
  static const std::array<char, 8192> table = [] {
    std::array<char, 8192> t{};
    for (unsigned v = 0; v < 4096; ++v) {
      t[2 * v] = kAlphabet[v >> 6];
      t[2 * v + 1] = kAlphabet[v & 63];
    }
    return t;
  }();
  return table;
}

// Writes the base64 of [p, end) at o, padded; returns the end of what it wrote.
char* encode(const unsigned char* p, const unsigned char* end, char* o) {
  const char* pair = pairs().data();
  for (; end - p >= 3; p += 3) {
    // For "Man" (4D 61 6E): v is 0x4D616E, v >> 12 is 1238 and gives "TW", v & 4095 is 366 and
    // gives "Fu", so the group becomes "TWFu".
    const unsigned v = (p[0] << 16) | (p[1] << 8) | p[2];
    std::memcpy(o, pair + 2 * (v >> 12), 2);
    std::memcpy(o + 2, pair + 2 * (v & 4095), 2);
    o += 4;
  }
  // One byte left gives two characters and "=="; two bytes left give three characters and "=".
  if (p < end) {
    const unsigned v = (p[0] << 16) | (p + 1 < end ? p[1] << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = p + 1 < end ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return o;
}

}  // namespace

std::string base64(std::string_view bytes) {
  // The padded length is exact, so encode fills the whole string: 4 bytes take (4 + 2) / 3 * 4 = 8
  // characters.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  encode(p, p + bytes.size(), out.data());
  return out;
}

char* Base64Lines::add(const unsigned char* bytes, std::size_t n, char* o) {
  // started_ outlives this call, so a later piece starts with CR LF. Only the last line of the
  // last piece may hold fewer than 57 bytes.
  for (std::size_t line = 0; line < n; line += kLineBytes) {
    if (started_) {
      *o++ = '\r';
      *o++ = '\n';
    }
    started_ = true;
    o = encode(bytes + line, bytes + std::min(n, line + kLineBytes), o);
  }
  return o;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64_decoded(std::string_view chars) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : chars) {
    // Keeping 24 bits is enough, because at most 13 bits are ever pending. "TQ" yields one byte,
    // 'M', and its 4 leftover bits are dropped.
    acc = (acc << 6 | static_cast<uint32_t>(base64_value(c))) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  return out;
}

}  // namespace vx

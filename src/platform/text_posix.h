// The POSIX edge of text: the bytes a caller hands over in argv are in the
// character set of the caller's locale, and become UTF-16 here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx {

// The locale the environment names for character handling: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty; "C" when none is.
std::string ctype_locale_name(const char* lcAll, const char* lcCtype, const char* lang);

// The character set of a locale, as the C library names it
// ("ANSI_X3.4-1968" for C and POSIX). A locale that is not installed still
// names its set in its name ("es_ES.ISO-8859-1"); with no set in the name,
// "" (not known).
std::string locale_charset(const std::string& locale);

// The character set argument bytes are read in, for a locale's set. The C
// and POSIX locales name plain ASCII, which says nothing about bytes above
// 0x7F: they are read as UTF-8, so that a caller that runs with no locale
// keeps its UTF-8 texts. An unknown set ("") is read as UTF-8 too.
std::string argument_charset(const std::string& localeCharset);

// One direction of conversion between UTF-8 and another character set,
// through iconv. None when that set is UTF-8 or one the C library cannot
// convert: the text then stays UTF-8.
class Iconv {
 public:
  enum Direction { kToUtf8, kFromUtf8 };
  Iconv(const std::string& charset, Direction direction);
  ~Iconv();
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool converts() const { return cd_ != nullptr; }
  // Converts `in` whole, each text from the initial shift state and back to
  // it. Where iconv cannot go on, `stuck` appends what stands for the bytes
  // there and gives how many of them (at least one) it stood for.
  using Stuck = std::size_t (*)(std::string& out, std::string_view rest);
  std::string operator()(std::string_view in, Stuck stuck) const;

 private:
  void* cd_ = nullptr;
};

// Reads bytes in one character set. A byte that cannot be read in that set
// becomes U+FFFD and the bytes after it are still read: reading never fails.
// A set that the C library cannot convert is read as UTF-8.
class CharsetDecoder {
 public:
  explicit CharsetDecoder(const std::string& charset) : iconv_(charset, Iconv::kToUtf8) {}
  // Each text is read on its own: no shift state carries over.
  std::u16string operator()(std::string_view bytes) const;

 private:
  Iconv iconv_;
};

// Writes UTF-8 text in one character set. A character the set has no bytes
// for becomes '?'; writing never fails. A set that the C library cannot
// convert to is written as UTF-8.
class CharsetEncoder {
 public:
  explicit CharsetEncoder(const std::string& charset) : iconv_(charset, Iconv::kFromUtf8) {}
  std::string operator()(std::string_view utf8) const;

 private:
  Iconv iconv_;
};

// The character set of the caller's texts: argument_charset() of the locale
// that LC_ALL, LC_CTYPE or LANG names. Looked up once, when first asked.
const std::string& caller_charset();

// The words after the program's name, argv[1] onwards, as UTF-16, read in
// the caller's character set. The locale is looked up only when a word
// holds a byte above 0x7F: ASCII reads the same in every set. The process's
// own locale stays as it is.
std::vector<std::u16string> argument_words(int argc, char** argv);

// A file name as the system gets it: in the caller's character set, as the
// names in its arguments came. ASCII stays as it is.
std::string file_name_bytes(std::string_view utf8);

}  // namespace vx

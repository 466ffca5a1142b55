#include "text_posix.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "text.h"

namespace vx {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool named(const std::string& charset, std::initializer_list<std::string_view> names) {
  const std::string upper = ascii_upper(charset);
  return std::find(names.begin(), names.end(), upper) != names.end();
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string ctype_locale_name(const char* lcAll, const char* lcCtype, const char* lang) {
  for (const char* v : {lcAll, lcCtype, lang})
    if (v && *v) return v;
  return "C";
}

std::string locale_charset(const std::string& locale) {
  if (locale_t loc = newlocale(LC_CTYPE_MASK, locale.c_str(), locale_t(0))) {
    std::string charset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return charset;
  }
  // language[_territory][.charset][@modifier]
  const std::size_t dot = locale.find('.');
  if (dot == std::string::npos) return "";
  const std::size_t at = locale.find('@', dot);
  return locale.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
}

std::string argument_charset(const std::string& localeCharset) {
  if (localeCharset.empty() || named(localeCharset, {"ANSI_X3.4-1968", "ASCII", "US-ASCII"}))
    return "UTF-8";
  return localeCharset;
}

CharsetDecoder::CharsetDecoder(const std::string& charset) {
  if (charset.empty() || named(charset, {"UTF-8", "UTF8"})) return;
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

CharsetDecoder::~CharsetDecoder() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

std::u16string CharsetDecoder::operator()(std::string_view bytes) {
  if (!cd_) return to_u16(bytes);
  iconv_t cd = static_cast<iconv_t>(cd_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  std::string utf8;
  char* in = const_cast<char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    char buf[256];
    char* out = buf;
    std::size_t room = sizeof buf;
    const std::size_t done = iconv(cd, &in, &left, &out, &room);
    const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
    utf8.append(buf, static_cast<std::size_t>(out - buf));
    if (error == 0 || error == E2BIG) continue;
    // A byte that does not start a character of the set, or a character
    // cut off at the end: it stands for itself as U+FFFD.
    utf8 += kReplacement;
    ++in;
    --left;
  }
  return to_u16(utf8);
}

CharsetEncoder::CharsetEncoder(const std::string& charset) {
  if (charset.empty() || named(charset, {"UTF-8", "UTF8"})) return;
  iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

CharsetEncoder::~CharsetEncoder() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

std::string CharsetEncoder::operator()(std::string_view utf8) {
  if (!cd_) return std::string(utf8);
  iconv_t cd = static_cast<iconv_t>(cd_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string bytes;
  char* in = const_cast<char*>(utf8.data());
  std::size_t left = utf8.size();
  const auto put = [&](char** from, std::size_t* count) {
    for (;;) {
      char buf[256];
      char* out = buf;
      std::size_t room = sizeof buf;
      const std::size_t done = iconv(cd, from, count, &out, &room);
      const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
      bytes.append(buf, static_cast<std::size_t>(out - buf));
      if (error != E2BIG) return error;
    }
  };
  while (left > 0) {
    if (put(&in, &left) == 0) break;
    // A character the set cannot hold (or a byte that is no UTF-8): one '?'
    // for the whole character.
    bytes += '?';
    do {
      ++in;
      --left;
    } while (left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
  }
  put(nullptr, nullptr);  // back to the initial shift state
  return bytes;
}

const std::string& caller_charset() {
  static const std::string charset = argument_charset(locale_charset(
      ctype_locale_name(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))));
  return charset;
}

std::vector<std::u16string> argument_words(int argc, char** argv) {
  std::vector<std::u16string> words;
  std::unique_ptr<CharsetDecoder> decode;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (is_ascii(word)) {
      words.push_back(to_u16(word));
      continue;
    }
    if (!decode) decode = std::make_unique<CharsetDecoder>(caller_charset());
    words.push_back((*decode)(word));
  }
  return words;
}

std::string file_name_bytes(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  return CharsetEncoder(caller_charset())(utf8);
}

}  // namespace vx

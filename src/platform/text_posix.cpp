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

std::vector<std::u16string> argument_words(int argc, char** argv) {
  std::vector<std::u16string> words;
  std::unique_ptr<CharsetDecoder> decode;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (is_ascii(word)) {
      words.push_back(to_u16(word));
      continue;
    }
    if (!decode) {
      const std::string locale = ctype_locale_name(std::getenv("LC_ALL"),
                                                   std::getenv("LC_CTYPE"), std::getenv("LANG"));
      decode = std::make_unique<CharsetDecoder>(argument_charset(locale_charset(locale)));
    }
    words.push_back((*decode)(word));
  }
  return words;
}

}  // namespace vx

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

Iconv::Iconv(const std::string& charset, Direction direction) {
  if (charset.empty() || named(charset, {"UTF-8", "UTF8"})) return;
  iconv_t cd = direction == kToUtf8 ? iconv_open("UTF-8", charset.c_str())
                                    : iconv_open(charset.c_str(), "UTF-8");
  if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

Iconv::~Iconv() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

std::string Iconv::operator()(std::string_view in, Stuck stuck) const {
  iconv_t cd = static_cast<iconv_t>(cd_);  // in the initial shift state
  std::string out;
  // Converts all it can of [*from, *from + *left), or with no input writes
  // what returns to the initial shift state; gives iconv's error, or 0.
  const auto put = [&](char** from, std::size_t* left) {
    for (;;) {
      char buf[256];
      char* to = buf;
      std::size_t room = sizeof buf;
      const std::size_t done = iconv(cd, from, left, &to, &room);
      const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
      out.append(buf, static_cast<std::size_t>(to - buf));
      if (error != E2BIG) return error;
    }
  };
  char* from = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0 && put(&from, &left) != 0) {
    const std::size_t skipped = std::min(left, stuck(out, std::string_view(from, left)));
    from += skipped;
    left -= skipped;
  }
  put(nullptr, nullptr);  // back to the initial shift state, for the next text too
  return out;
}

std::u16string CharsetDecoder::operator()(std::string_view bytes) const {
  if (!iconv_.converts()) return to_u16(bytes);
  // A byte that does not start a character of the set, or a character cut
  // off at the end: it stands for itself as U+FFFD.
  return to_u16(iconv_(bytes, [](std::string& out, std::string_view) -> std::size_t {
    out += kReplacement;
    return 1;
  }));
}

std::string CharsetEncoder::operator()(std::string_view utf8) const {
  if (!iconv_.converts()) return std::string(utf8);
  // A character the set cannot hold (or a byte that is no UTF-8): one '?'
  // for the whole character.
  return iconv_(utf8, [](std::string& out, std::string_view rest) -> std::size_t {
    out += '?';
    std::size_t n = 1;
    while (n < rest.size() && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
    return n;
  });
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

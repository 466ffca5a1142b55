// How fast the component's base64 encoder (src/messaging/base64.h) is beside
// the libraries' own, on the two jobs it does:
// - an attachment: 100 MiB of random bytes, encoded block by block as the
//   composer reads them, to lines of 76 characters joined by CR LF; beside
//   GMime's incremental encoder (g_mime_encoding_step and _flush, which ends
//   its lines with LF alone, so they are turned into CR LF after it);
// - a login string of 40 bytes in one piece, a million times; beside GLib's
//   g_base64_encode.
// Both sides must give the same characters. Prints the median of 15 rounds
// of each, the sides taken in turn within each round.
//
//   build/bench/vx_bench_base64
#include <glib.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "messaging/composer.h"

namespace {

using vx::Base64Lines;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAttachment = 100u << 20;
constexpr std::size_t kBlock = vx::messaging::kAttachmentBlock;
constexpr int kRounds = 15;
constexpr int kLogins = 1000000;

// Each encodes `in` block by block into one buffer and hands every block's
// characters to `take`, as the composer hands them to the transport.
template <class Take>
void ours_lines(const std::vector<unsigned char>& in, Take&& take) {
  std::string out;
  Base64Lines lines;
  for (std::size_t at = 0; at < in.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, in.size() - at);
    out.resize(Base64Lines::room(n));
    out.resize(static_cast<std::size_t>(lines.add(in.data() + at, n, out.data()) - out.data()));
    take(out);
  }
}

// GMime's encoder as the composer would use it: LF becomes CR LF, and the
// line end after the last line is not sent.
template <class Take>
void gmime_lines(const std::vector<unsigned char>& in, Take&& take) {
  std::string lf(GMIME_BASE64_ENCODE_LEN(kBlock), '\0');
  std::string out;
  GMimeEncoding state;
  g_mime_encoding_init_encode(&state, GMIME_CONTENT_ENCODING_BASE64);
  for (std::size_t at = 0; at < in.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, in.size() - at);
    const bool last = at + n == in.size();
    const char* p = reinterpret_cast<const char*>(in.data() + at);
    std::size_t len = last ? g_mime_encoding_flush(&state, p, n, lf.data())
                           : g_mime_encoding_step(&state, p, n, lf.data());
    if (last && len > 0) --len;  // the line end after the last line
    out.resize(len + len / 77 + 1);
    char* o = out.data();
    for (const char *s = lf.data(), *end = s + len; s < end;) {
      const char* nl = static_cast<const char*>(std::memchr(s, '\n', end - s));
      const char* stop = nl ? nl : end;
      std::memcpy(o, s, stop - s);
      o += stop - s;
      if (!nl) break;
      *o++ = '\r';
      *o++ = '\n';
      s = nl + 1;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    take(out);
  }
}

template <class Encode>
std::string whole(const std::vector<unsigned char>& in, Encode encode) {
  std::string all;
  encode(in, [&](const std::string& block) { all += block; });
  return all;
}

template <class F>
double seconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  g_mime_init();
  std::mt19937_64 random(7);
  std::vector<unsigned char> attachment(kAttachment);
  for (auto& b : attachment) b = static_cast<unsigned char>(random());
  const std::string login = std::string("\0user@example.org\0", 18) + "a secret of 20 bytes";

  auto ours_encode = [](const auto& in, auto&& take) { ours_lines(in, take); };
  auto gmime_encode = [](const auto& in, auto&& take) { gmime_lines(in, take); };
  if (whole(attachment, ours_encode) != whole(attachment, gmime_encode)) {
    std::fprintf(stderr, "the attachment encoders differ\n");
    return 2;
  }
  {
    gchar* g = g_base64_encode(reinterpret_cast<const guchar*>(login.data()), login.size());
    const bool same = vx::base64(login) == g;
    g_free(g);
    if (!same) {
      std::fprintf(stderr, "the login encoders differ\n");
      return 2;
    }
  }

  std::vector<double> ours, gmime, oursLogin, glibLogin;
  std::size_t sink = 0;
  for (int r = 0; r < kRounds; ++r) {
    auto count = [&](const std::string& block) { sink += block.size(); };
    ours.push_back(seconds([&] { ours_lines(attachment, count); }));
    gmime.push_back(seconds([&] { gmime_lines(attachment, count); }));
    oursLogin.push_back(seconds([&] {
      for (int i = 0; i < kLogins; ++i) sink += vx::base64(login).size();
    }));
    glibLogin.push_back(seconds([&] {
      for (int i = 0; i < kLogins; ++i) {
        gchar* g = g_base64_encode(reinterpret_cast<const guchar*>(login.data()), login.size());
        sink += std::strlen(g);
        g_free(g);
      }
    }));
  }
  std::printf("job                        ours s   library s  library\n");
  std::printf("100 MiB attachment, lines  %7.3f   %7.3f    GMime g_mime_encoding_step\n",
              median(ours), median(gmime));
  std::printf("40-byte login x 1,000,000  %7.3f   %7.3f    GLib g_base64_encode\n",
              median(oursLogin), median(glibLogin));
  return sink == 0;
}

// Reading back what the composer wrote, written apart from it: plain
// base64 and quoted-printable decoders and the parts of a multipart
// message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mime_reader {

// Decodes base64 text with CR LF line ends; other characters are a test
// failure. Only whole groups of four are decoded, so a cut text gives the
// bytes of its complete groups.
inline std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int group[4];
  int n = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      group[n++] = 0;
    } else {
      const int v = value(c);
      if (v < 0) {
        ADD_FAILURE() << "not base64: " << c;
        return out;
      }
      group[n++] = v;
    }
    if (n < 4) continue;
    const uint32_t bits = group[0] << 18 | group[1] << 12 | group[2] << 6 | group[3];
    out += static_cast<char>(bits >> 16);
    out += static_cast<char>(bits >> 8 & 0xFF);
    out += static_cast<char>(bits & 0xFF);
    n = 0;
  }
  // Padding stands for bytes that are not there.
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && (text[i - 1] == '=' || text[i - 1] == '\r' || text[i - 1] == '\n'); --i)
    pad += text[i - 1] == '=';
  out.resize(out.size() - std::min(pad, out.size()));
  return out;
}

// Decodes quoted-printable text: "=XY" is the byte XY, "=" at the end of a
// line joins it to the next; any other "=" is a test failure.
inline std::string qp_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
    } else if (text.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      ADD_FAILURE() << "not quoted-printable at " << i << ": " << text.substr(i, 3);
      return out;
    }
  }
  return out;
}

// The text of header words as RFC 2047 has a reader show them: each
// encoded word "=?charset?b?...?=" or "=?charset?q?...?=" decoded, the
// blanks between two encoded words dropped, everything else as it stands.
// Folds (a line end before a blank) are taken out first.
inline std::string decode_words(std::string_view text) {
  std::string unfolded;
  for (char c : text)
    if (c != '\r' && c != '\n') unfolded += c;
  std::string out;
  std::string blanks;      // since the last word
  bool lastEncoded = false;
  size_t i = 0;
  while (i < unfolded.size()) {
    if (unfolded[i] == ' ' || unfolded[i] == '\t') {
      blanks += unfolded[i++];
      continue;
    }
    const size_t end = std::min(unfolded.find_first_of(" \t", i), unfolded.size());
    const std::string_view word = std::string_view(unfolded).substr(i, end - i);
    i = end;
    const size_t q1 = word.find('?', 2), q2 = q1 == std::string_view::npos ? q1 : word.find('?', q1 + 1);
    const bool encoded = word.size() > 6 && word.substr(0, 2) == "=?" && word.substr(word.size() - 2) == "?=" &&
                         q2 != std::string_view::npos && q2 == q1 + 2 && q2 + 2 <= word.size() - 2;
    if (!(encoded && lastEncoded)) out += blanks;
    blanks.clear();
    lastEncoded = encoded;
    if (!encoded) {
      out += word;
      continue;
    }
    const std::string_view payload = word.substr(q2 + 1, word.size() - 2 - (q2 + 1));
    if (word[q1 + 1] == 'b' || word[q1 + 1] == 'B') {
      out += base64_decode(payload);
    } else {
      std::string q(payload);
      for (char& c : q)
        if (c == '_') c = ' ';
      out += qp_decode(q);
    }
  }
  return out + blanks;
}

struct Part {
  std::string headers;  // unfolded, CR LF between fields
  std::string body;     // as written, without the CR LF before the boundary
};

// The header value of a field by name (first match, as written), or "".
inline std::string header(const std::string& headers, const std::string& name) {
  const std::string key = "\r\n" + name + ":";
  const std::string all = "\r\n" + headers;
  const size_t at = all.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return all.substr(from, all.find("\r\n", from) - from);
}

// Splits a part at its blank line.
inline Part split(const std::string& text) {
  const size_t blank = text.find("\r\n\r\n");
  Part p;
  p.headers = text.substr(0, blank);
  for (size_t at; (at = p.headers.find("\r\n ")) != std::string::npos;) p.headers.erase(at, 2);
  for (size_t at; (at = p.headers.find("\r\n\t")) != std::string::npos;) p.headers.erase(at, 2);
  p.body = blank == std::string::npos ? "" : text.substr(blank + 4);
  return p;
}

// A part's content, decoded as its Content-Transfer-Encoding says.
inline std::string content(const Part& p) {
  const std::string encoding = header(p.headers, "Content-Transfer-Encoding");
  if (encoding.find("base64") != std::string::npos) return base64_decode(p.body);
  if (encoding.find("quoted-printable") != std::string::npos) return qp_decode(p.body);
  return p.body;
}

// The parts of a message whose top level is multipart, in order.
inline std::vector<Part> parts(const std::string& message) {
  const Part top = split(message);
  const std::string type = header(top.headers, "Content-Type");
  const size_t b = type.find("boundary=");
  if (b == std::string::npos) {
    ADD_FAILURE() << "not multipart: " << type;
    return {};
  }
  std::string boundary = type.substr(b + 9);
  if (!boundary.empty() && boundary.front() == '"')
    boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string delimiter = "--" + boundary;
  std::vector<Part> out;
  size_t at = top.body.find(delimiter);
  while (at != std::string::npos) {
    const size_t start = at + delimiter.size();
    if (top.body.compare(start, 2, "--") == 0) break;  // the closing delimiter
    const size_t next = top.body.find("\r\n" + delimiter, start);
    if (next == std::string::npos) {
      ADD_FAILURE() << "no closing delimiter";
      break;
    }
    out.push_back(split(top.body.substr(start + 2, next - start - 2)));
    at = next + 2;
  }
  return out;
}

// The parts of a part that is itself multipart.
inline std::vector<Part> parts(const Part& part) {
  return parts(part.headers + "\r\n\r\n" + part.body);
}

}  // namespace mime_reader

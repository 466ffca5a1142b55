// Reading back what the composer wrote, written apart from it: a plain
// base64 decoder and the parts of a multipart message.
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

}  // namespace mime_reader

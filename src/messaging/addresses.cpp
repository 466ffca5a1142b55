/*
 * Turns header text into Mailbox values, each a display name and an address, and throws BadAddress
 * through bad() on groups, routes, line breaks and malformed parts. parse_address_list splits the
 * text at commas or semicolons that sit outside quotes and angle brackets. Each piece goes to
 * read_element, which finds the first '<' outside quotes and sends the two sides to
 * read_display_name and read_addr_spec. parse_sender first tries a quoted name taken as it stands,
 * then falls back to the list parser. envelope_key builds a comparison key from an address.
 */
#include "addresses.h"

#include <algorithm>

#include "platform/text.h"

namespace vx::messaging {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Characters allowed in an unquoted local part (RFC 5322 atext).
bool is_atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool is_dot_atom(std::string_view s, bool (*allowed)(char)) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      // Reading s[i + 1] stays in range because the last character was checked not to be a dot;
      // "a..b" is rejected here.
      if (s[i + 1] == '.') return false;
    } else if (!allowed(s[i])) {
      return false;
    }
  }
  return true;
}

bool is_domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

bool is_quoted_local(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7E) return false;
    if (c == '\\') {
      // The backslash must escape a character before the closing quote: in "a\" the backslash
      // would swallow the closing quote, so the string is rejected. The escaped character is
      // stepped over unchecked.
      if (i + 2 >= s.size()) return false;
      ++i;
    } else if (c == '"') {
      return false;
    }
  }
  return true;
}

bool is_domain_literal(std::string_view s) {
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  for (char c : s.substr(1, s.size() - 2))
    if (!(is_domain_char(c) || c == '.' || c == ':')) return false;
  return true;
}

[[noreturn]] void bad(std::string_view element, const char* why) {
  throw BadAddress(element, why);
}

// local@domain, checked; returns it as it stands.
std::string read_addr_spec(std::string_view spec, std::string_view element) {
  if (spec.empty()) bad(element, "holds no address");
  if (spec.front() == '@') bad(element, "holds a source route, which is not accepted");
  // The '@' that splits is the first one outside a quoted local part.
  size_t at = std::string_view::npos;
  bool quoted = false;
  int ats = 0;
  // A backslash inside quotes skips the next character, and an '@' inside quotes never counts. So
  // "a@b"@x.org splits only at the '@' after the closing quote, with ats = 1.
  for (size_t i = 0; i < spec.size(); ++i) {
    if (quoted && spec[i] == '\\') { ++i; continue; }
    if (spec[i] == '"') quoted = !quoted;
    else if (!quoted && spec[i] == '@') { if (ats++ == 0) at = i; }
  }
  if (ats == 0) bad(element, "has no \"@\"");
  if (ats > 1) bad(element, "has more than one \"@\"");
  std::string_view local = spec.substr(0, at), domain = spec.substr(at + 1);
  if (local.empty()) bad(element, "has nothing before the \"@\"");
  if (domain.empty()) bad(element, "has no domain after the \"@\"");
  if (!is_dot_atom(local, is_atext) && !is_quoted_local(local))
    bad(element, "has a character that an address cannot hold before the \"@\"");
  if (!is_dot_atom(domain, is_domain_char) && !is_domain_literal(domain))
    bad(element, "has a domain that is not a valid host name");
  // The length limits are checked only after the form checks, so a long malformed address reports
  // its form.
  if (local.size() > 64 || spec.size() > 254) bad(element, "is longer than an address may be");
  return std::string(spec);
}

// The display name before "<": one quoted string, or plain words.
std::string read_display_name(std::string_view phrase, std::string_view element) {
  phrase = trim(phrase);
  std::string name;
  if (!phrase.empty() && phrase.front() == '"') {
    if (phrase.size() < 2 || phrase.back() != '"') bad(element, "has a display name with an unclosed quote");
    for (size_t i = 1; i + 1 < phrase.size(); ++i) {
      char c = phrase[i];
      // A backslash that stands just before the closing quote has nothing left to escape, so it is
      // kept as itself: "a\" gives the name a\.
      if (c == '\\' && i + 2 < phrase.size()) c = phrase[++i];
      else if (c == '"') bad(element, "has a display name with a stray quote");
      name += c;
    }
  } else {
    for (char c : phrase)
      if (std::string_view("\"<>@:()[]\\").find(c) != std::string_view::npos)
        bad(element, "has a display name with a character that needs quotes");
    name = std::string(phrase);
  }
  // Tabs become spaces and the result is trimmed again, so a quoted "  Ann<TAB>Lee " gives "Ann
  // Lee".
  std::replace(name.begin(), name.end(), '\t', ' ');
  return std::string(trim(name));
}

Mailbox read_element(std::string_view element) {
  if (element.find_first_of("\r\n") != std::string_view::npos)
    bad(element, "holds a line break");
  // Find "<" outside a quoted display name.
  bool quoted = false;
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < element.size(); ++i) {
    if (quoted && element[i] == '\\') { ++i; continue; }
    if (element[i] == '"') quoted = !quoted;
    else if (!quoted && element[i] == '<') { open = i; break; }
  }
  if (quoted) bad(element, "has an unclosed quote");
  // With no '<', the whole element is the address. A ':' with no quote anywhere marks a group or
  // route.
  if (open == std::string_view::npos) {
    if (element.find('"') == std::string_view::npos && element.find(':') != std::string_view::npos)
      bad(element, "is a group or a route, which is not accepted");
    return {"", read_addr_spec(element, element)};
  }
  // The first '>' after the '<' closes the address. Anything but blanks after it is rejected.
  size_t close = element.find('>', open);
  if (close == std::string_view::npos) bad(element, "has no closing \">\"");
  if (!trim(element.substr(close + 1)).empty()) bad(element, "has text after the closing \">\"");
  std::string_view spec = trim(element.substr(open + 1, close - open - 1));
  // A '<' or ':' inside the brackets counts as a group or route only when the element has no
  // quote.
  if (spec.find_first_of("<:") != std::string_view::npos && spec.find('"') == std::string_view::npos)
    bad(element, "is a group or a route, which is not accepted");
  std::string address = read_addr_spec(spec, element);
  return {read_display_name(element.substr(0, open), element), address};
}

}  // namespace

std::vector<Mailbox> parse_address_list(std::string_view list) {
  std::vector<Mailbox> out;
  auto take = [&out](std::string_view element) {
    element = trim(element);
    if (!element.empty()) out.push_back(read_element(element));
  };
  bool quoted = false;
  int angle = 0;
  size_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (quoted && c == '\\') {
      ++i;  // the escaped character, if any: a final backslash ends the list
      continue;
    }
    // The '>' only lowers the depth when it is above zero, so a stray '>' cannot make the depth
    // negative and stop separators from counting.
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '<') ++angle;
    else if (!quoted && c == '>' && angle > 0) --angle;
    else if (!quoted && angle == 0 && (c == ',' || c == ';')) {
      take(list.substr(start, i - start));
      start = i + 1;
    }
  }
  // Whatever follows the last separator is an element too, even with a
  // quote or a bracket left open.
  if (start < list.size()) take(list.substr(start));
  return out;
}

std::vector<Mailbox> parse_sender(std::string_view from) {
  const std::string_view t = trim(from);
  const size_t open = t.rfind('<');
  const size_t quote = open == std::string_view::npos ? open : t.rfind('"', open);
  if (t.size() < 2 || t.front() != '"' || t.back() != '>' || quote == std::string_view::npos ||
      quote == 0 || !trim(t.substr(quote + 1, open - quote - 1)).empty())
    return parse_address_list(from);
  if (t.find_first_of("\r\n") != std::string_view::npos) bad(t, "holds a line break");
  std::string name(trim(t.substr(1, quote - 1)));
  std::replace(name.begin(), name.end(), '\t', ' ');
  return {{name, read_addr_spec(trim(t.substr(open + 1, t.size() - open - 2)), t)}};
}

std::string envelope_key(std::string_view address) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  // The part before the last '@' is kept exactly as given, and only the '@' and domain go through
  // ascii_upper. An address with no '@' is returned unchanged.
  return std::string(address.substr(0, at)) + ascii_upper(address.substr(at));
}

}  // namespace vx::messaging

// Address lists as callers write them: elements separated by "," or ";"
// outside quotes and angle brackets, each a bare address or a display name
// with an address in angle brackets. Every element must give exactly one
// address; nothing is ever dropped silently.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vx::messaging {

struct Mailbox {
  std::string name;     // display name, UTF-8, one line; may be empty
  std::string address;  // local@domain, ASCII
};

// A list element that is not one address. what() names the element and
// says what is wrong with it.
class BadAddress : public std::runtime_error {
 public:
  BadAddress(std::string_view element, const std::string& why)
      : std::runtime_error("\"" + std::string(element) + "\" " + why), element_(element) {}
  // The element as it stands in the list, blanks around it removed.
  const std::string& element() const { return element_; }

 private:
  std::string element_;
};

// Reads a whole list. Elements made only of blanks are no elements (so a
// trailing separator is harmless); any other element must be an address,
// the last one too, however it ends (an open quote or a final backslash
// makes it malformed, never absent).
std::vector<Mailbox> parse_address_list(std::string_view list);

// The same address for the envelope: local part as written, domain
// without regard to letter case.
bool same_address(const std::string& a, const std::string& b);

}  // namespace vx::messaging

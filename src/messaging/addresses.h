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

// Reads a sender. The form `"` name `"<` address `>` is read as callers
// build it, without escapes: the display name is everything between the
// first quote and the last quote before the "<" that opens the address,
// quotes and backslashes included, blanks around it removed. Any other
// form is read as a list. A line break anywhere is refused.
std::vector<Mailbox> parse_sender(std::string_view from);

// What makes an address the same for the envelope: the local part as
// written, the domain without regard to letter case. Two addresses are
// the same when their keys are equal.
std::string envelope_key(std::string_view address);

}  // namespace vx::messaging

// Header fields as they go on the wire, within the limits of RFC 5322 and
// RFC 2047: lines of at most 78 characters wherever there is a blank to
// fold at, and encoded words of at most 75 characters, each holding whole
// UTF-8 characters.
//
// Each function returns what follows "Name:" on the wire: its lines joined
// by LF (each later line begins with a blank), without a line end after
// the last one. Text that is printable ASCII and folds goes as it is;
// other text goes as base64 encoded words of UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addresses.h"

namespace vx::messaging {

// Longest line, without its line end, and longest encoded word.
inline constexpr size_t kHeaderLine = 78;
inline constexpr size_t kEncodedWord = 75;

// Free text, as a subject.
std::string unstructured_field(std::string_view name, std::string_view text);

// A list of mailboxes, separated by commas. A display name goes as plain
// words, a quoted string or encoded words; a mailbox without one as its
// bare address.
std::string mailbox_field(std::string_view name, const std::vector<Mailbox>& mailboxes);

// A media type with parameters: plain ones ("charset", "utf-8"), then a
// file name as the "name" parameter, a quoted string that holds encoded
// words when the name is not plain ASCII, as most readers expect.
std::string content_type_field(std::string_view type,
                               const std::vector<std::pair<std::string, std::string>>& params,
                               std::string_view fileName);

}  // namespace vx::messaging

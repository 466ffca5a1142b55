// The plain text a reader sees in an HTML body, for the text/plain part
// that goes beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::messaging {

// Reads the HTML (UTF-8, whatever its own markup declares) as a browser
// would, recovering from any malformed markup, and writes what it shows as
// text: block elements and <br> end lines, paragraphs are set apart by a
// blank line, runs of white space are one blank (except inside <pre>),
// entities are decoded, scripts, styles and the head are left out, a link
// keeps its target as "text <url>", list items begin with "- " or their
// number, quoted blocks with "> ". Lines end with LF. Nothing when the
// parser cannot read the whole body: when it makes no document of it, or
// stops at one of its limits (elements nested 255 deep, a run of text over
// 10 MB), as a part of the text would pass for all of it.
std::optional<std::string> html_to_text(std::string_view html);

}  // namespace vx::messaging

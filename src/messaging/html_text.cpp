// The one file that speaks to libxml2. Its HTML parser builds the tree a
// browser would build, recovering from any malformed markup; the walk below
// lays that tree out as text, with constant work for each node and each
// character written.
#include "html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx::messaging {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// What an element does to the layout.
enum class Kind {
  Inline,     // its content flows on
  Hidden,     // neither it nor its content is shown
  Line,       // starts and ends a line
  Paragraph,  // set apart by blank lines
  Break,      // <br>
  Rule,       // <hr>
  Cell,       // <td>, <th>
  List,       // <ul>, <ol>
  Item,       // <li>
  Quote,      // <blockquote>
  Pre,        // <pre>
  Link,       // <a>
  Image,      // <img>
};

Kind kind_of(const xmlNode* node) {
  struct Entry {
    const char* name;
    Kind kind;
  };
  static const Entry kEntries[] = {
      {"a", Kind::Link},          {"address", Kind::Paragraph}, {"article", Kind::Line},
      {"aside", Kind::Line},      {"blockquote", Kind::Quote},  {"body", Kind::Line},
      {"br", Kind::Break},        {"caption", Kind::Line},      {"center", Kind::Line},
      {"dd", Kind::Line},         {"details", Kind::Line},      {"div", Kind::Line},
      {"dl", Kind::Paragraph},    {"dt", Kind::Line},           {"fieldset", Kind::Paragraph},
      {"figcaption", Kind::Line}, {"figure", Kind::Paragraph},  {"footer", Kind::Line},
      {"form", Kind::Line},       {"h1", Kind::Paragraph},      {"h2", Kind::Paragraph},
      {"h3", Kind::Paragraph},    {"h4", Kind::Paragraph},      {"h5", Kind::Paragraph},
      {"h6", Kind::Paragraph},    {"head", Kind::Hidden},       {"header", Kind::Line},
      {"hr", Kind::Rule},         {"html", Kind::Line},         {"img", Kind::Image},
      {"legend", Kind::Line},     {"li", Kind::Item},           {"main", Kind::Line},
      {"nav", Kind::Line},        {"noscript", Kind::Hidden},   {"ol", Kind::List},
      {"p", Kind::Paragraph},     {"pre", Kind::Pre},           {"script", Kind::Hidden},
      {"section", Kind::Line},    {"style", Kind::Hidden},      {"summary", Kind::Line},
      {"table", Kind::Paragraph}, {"td", Kind::Cell},           {"template", Kind::Hidden},
      {"th", Kind::Cell},         {"title", Kind::Hidden},      {"tr", Kind::Line},
      {"ul", Kind::List},
  };
  if (node->type != XML_ELEMENT_NODE || !node->name) return Kind::Inline;
  const char* name = reinterpret_cast<const char*>(node->name);
  const Entry* end = std::end(kEntries);
  const Entry* e = std::lower_bound(std::begin(kEntries), end, name, [](const Entry& a, const char* n) {
    return std::strcmp(a.name, n) < 0;
  });
  return e != end && std::strcmp(e->name, name) == 0 ? e->kind : Kind::Inline;
}

// An attribute's value, or "" when it is absent.
std::string attribute(const xmlNode* node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  const size_t first = out.find_first_not_of(" \t\r\n\f");
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(" \t\r\n\f") - first + 1);
}

// Text set in lines. Line ends and blanks are decided lazily: a word
// writes what is pending before it, so nothing trails a line or the text.
class Layout {
 public:
  // Text in flow: a run of white space is one blank between words.
  void flow(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      if (is_space(s[i])) {
        while (i < s.size() && is_space(s[i])) ++i;
        if (gap_.empty()) gap_ = " ";
        continue;
      }
      size_t j = i;
      while (j < s.size() && !is_space(s[j])) ++j;
      put(s.substr(i, j - i));
      i = j;
    }
  }

  // Preformatted text: every blank and line end as written.
  void verbatim(std::string_view s) {
    size_t i = 0;
    for (;;) {
      const size_t j = std::min(s.find_first_of("\r\n", i), s.size());
      if (j > i) {
        gap_.clear();
        put(s.substr(i, j - i));
      }
      if (j == s.size()) return;
      line_break();
      i = j + (s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n' ? 2 : 1);
    }
  }

  // A word of our own (a link's target, a rule), after a blank.
  void word(std::string_view s) {
    if (gap_.empty()) gap_ = " ";
    put(s);
  }

  // Between two table cells on one line.
  void separator() { gap_ = "\t"; }

  void line_break() {
    ++breaks_;
    gap_.clear();
  }

  // What follows starts a new line, after a blank line when `blank`.
  void block(bool blank) {
    breaks_ = std::max(breaks_, blank ? 2 : 1);
    gap_.clear();
  }

  // Each line from now on begins with `first` the first time, `rest` after.
  void push_prefix(std::string first, std::string rest) {
    prefixes_.push_back({std::move(first), std::move(rest), false});
  }
  void pop_prefix() { prefixes_.pop_back(); }

  // Opens a capture of the words that follow; closing it gives the text
  // from the first of them to the last (empty when none came).
  void open_capture() { captures_.push_back(kNoWord); }
  std::string_view close_capture() {
    const size_t from = captures_.back();
    captures_.pop_back();
    if (unset_ > captures_.size()) unset_ = captures_.size();
    if (from == kNoWord) return {};
    return std::string_view(out_).substr(from);
  }

  std::string finish() { return std::move(out_); }

 private:
  struct Prefix {
    std::string first, rest;
    bool used;
  };
  static constexpr size_t kNoWord = SIZE_MAX;

  void put(std::string_view w) {
    if (!out_.empty()) out_.append(static_cast<size_t>(breaks_), '\n');
    if (breaks_ > 0 || out_.empty()) {
      start_line();
    } else {
      out_ += gap_;
    }
    breaks_ = 0;
    gap_.clear();
    // Every open capture that has no word yet begins here.
    for (; unset_ < captures_.size(); ++unset_) captures_[unset_] = out_.size();
    // A no-break space is shown as a blank that white space never merges.
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i] == '\xC2' && i + 1 < w.size() && w[i + 1] == '\xA0') {
        out_ += ' ';
        ++i;
      } else {
        out_ += w[i];
      }
    }
  }

  void start_line() {
    for (Prefix& p : prefixes_) {
      out_ += p.used ? p.rest : p.first;
      p.used = true;
    }
  }

  std::string out_;
  int breaks_ = 0;   // line ends owed before the next word
  std::string gap_;  // owed between the last word and the next on one line
  std::vector<Prefix> prefixes_;
  std::vector<size_t> captures_;  // where each open capture's first word begins
  size_t unset_ = 0;              // captures_ from here on have no word yet
};

// Lays out one document, node by node.
class Converter {
 public:
  // Returns whether the node's children are laid out.
  bool enter(const xmlNode* node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      text(node);
      return false;
    }
    if (node->type != XML_ELEMENT_NODE) return false;
    switch (kind_of(node)) {
      case Kind::Hidden: return false;
      case Kind::Inline: break;
      case Kind::Line: layout_.block(false); break;
      case Kind::Paragraph: layout_.block(true); break;
      case Kind::Break: layout_.line_break(); break;
      case Kind::Rule:
        layout_.block(false);
        layout_.word("----------");
        layout_.block(false);
        break;
      case Kind::Cell:
        if (previous_cell(node)) layout_.separator();
        break;
      case Kind::List: {
        layout_.block(lists_.empty());  // a list inside an item is part of it
        const bool ordered = std::strcmp(reinterpret_cast<const char*>(node->name), "ol") == 0;
        lists_.push_back({ordered, ordered ? start_of(node) : 1});
        break;
      }
      case Kind::Item: {
        layout_.block(false);
        std::string marker = "- ";
        if (!lists_.empty() && lists_.back().ordered) marker = std::to_string(lists_.back().next++) + ". ";
        std::string indent(marker.size(), ' ');
        layout_.push_prefix(std::move(marker), std::move(indent));
        break;
      }
      case Kind::Quote:
        layout_.block(true);
        layout_.push_prefix("> ", "> ");
        break;
      case Kind::Pre:
        layout_.block(true);
        ++pre_;
        skipNewline_ = true;
        break;
      case Kind::Link:
        links_.push_back(attribute(node, "href"));
        layout_.open_capture();
        break;
      case Kind::Image:
        layout_.flow(attribute(node, "alt"));
        break;
    }
    return true;
  }

  void leave(const xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE) return;
    switch (kind_of(node)) {
      case Kind::Hidden:
      case Kind::Inline:
      case Kind::Break:
      case Kind::Rule:
      case Kind::Cell:
      case Kind::Image: break;
      case Kind::Line: layout_.block(false); break;
      case Kind::Paragraph: layout_.block(true); break;
      case Kind::List:
        lists_.pop_back();
        layout_.block(lists_.empty());
        break;
      case Kind::Item:
        layout_.pop_prefix();
        layout_.block(false);
        break;
      case Kind::Quote:
        layout_.pop_prefix();
        layout_.block(true);
        break;
      case Kind::Pre:
        --pre_;
        skipNewline_ = false;
        layout_.block(true);
        break;
      case Kind::Link: {
        const std::string href = std::move(links_.back());
        links_.pop_back();
        const std::string_view shown = layout_.close_capture();
        if (shows_target(href) && shown != href &&
            !(href.rfind("mailto:", 0) == 0 && shown == std::string_view(href).substr(7)))
          layout_.word("<" + href + ">");
        break;
      }
    }
  }

  std::string finish() { return layout_.finish(); }

 private:
  struct List {
    bool ordered;
    long next;
  };

  void text(const xmlNode* node) {
    if (!node->content) return;
    std::string_view s(reinterpret_cast<const char*>(node->content));
    if (pre_ == 0) {
      layout_.flow(s);
      return;
    }
    // A line end just after <pre> is not shown.
    if (skipNewline_ && !s.empty() && (s[0] == '\n' || s[0] == '\r'))
      s.remove_prefix(s.size() > 1 && s[0] == '\r' && s[1] == '\n' ? 2 : 1);
    skipNewline_ = false;
    layout_.verbatim(s);
  }

  // Whether an earlier cell stands in the same row (white space and
  // comments between cells do not count).
  static bool previous_cell(const xmlNode* node) {
    for (const xmlNode* p = node->prev; p; p = p->prev)
      if (p->type == XML_ELEMENT_NODE) return kind_of(p) == Kind::Cell;
    return false;
  }

  static long start_of(const xmlNode* list) {
    const std::string start = attribute(list, "start");
    char* end = nullptr;
    const long n = std::strtol(start.c_str(), &end, 10);
    return !start.empty() && *end == '\0' && n > -1000000 && n < 1000000 ? n : 1;
  }

  // A target worth writing: not a place in the same page or a script.
  static bool shows_target(const std::string& href) {
    if (href.empty() || href[0] == '#') return false;
    std::string scheme = href.substr(0, 11);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme != "javascript:";
  }

  Layout layout_;
  std::vector<List> lists_;
  std::vector<std::string> links_;  // the target of each open link
  int pre_ = 0;
  bool skipNewline_ = false;
};

// Visits the tree below root in document order, with the converter's enter
// before a node's children and leave after them.
void walk(const xmlNode* root, Converter& c) {
  const xmlNode* node = root;
  while (node) {
    if (c.enter(node) && node->children) {
      node = node->children;
      continue;
    }
    for (;;) {
      c.leave(node);
      if (node == root) return;
      if (node->next) {
        node = node->next;
        break;
      }
      node = node->parent;
    }
  }
}

struct FreeDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct FreeContext {
  void operator()(htmlParserCtxt* c) const { htmlFreeParserCtxt(c); }
};

}  // namespace

std::optional<std::string> html_to_text(std::string_view html) {
  if (html.empty() || html.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  std::unique_ptr<htmlParserCtxt, FreeContext> parser(htmlNewParserCtxt());
  if (!parser) return std::nullopt;
  // The body is UTF-8 whatever its markup says: the encoding given here
  // wins over a declared one. The parser's limits stay in force: within
  // them (elements nested up to 255 deep, no text run over 10 MB) its work
  // is linear, as it searches the open elements for each end tag.
  const int options =
      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  std::unique_ptr<xmlDoc, FreeDoc> doc(htmlCtxtReadMemory(
      parser.get(), html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options));
  // A parser that stopped at a limit read only the start of the body: no
  // text rather than a part of it.
  if (!doc || parser->disableSAX) return std::nullopt;
  Converter converter;
  if (const xmlNode* root = xmlDocGetRootElement(doc.get())) walk(root, converter);
  return converter.finish();
}

}  // namespace vx::messaging

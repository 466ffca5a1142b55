// The text read from an HTML body: what a browser shows, laid out in lines.
#include <gtest/gtest.h>

#include <string>

#include "messaging/html_text.h"

using vx::messaging::html_to_text;

namespace {

// One row: a label, the HTML given, and the text expected, with lines joined by a bare LF.
struct Case {
  const char* what;
  std::string html;
  std::string text;
};

// Names a failing row by its label.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class HtmlText : public ::testing::TestWithParam<Case> {};

// No value means the body could not be read whole. The row fails here rather than comparing
// against a missing text.
TEST_P(HtmlText, IsWhatTheReaderSees) {
  const std::optional<std::string> text = html_to_text(GetParam().html);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, GetParam().text);
}

// The rows pin down several rules. Whitespace collapses outside pre. Inside pre, CR LF becomes LF
// and the LF right after the opening tag is dropped. A link's target follows its text in angle
// brackets unless the text repeats it, a mailto target's address is the text, or it starts with #
// or a javascript scheme in any letter case. Ordered lists count from start, or from 1 when start
// is not a number. A paragraph inside an item is indented by the marker's width.
INSTANTIATE_TEST_SUITE_P(
    Table, HtmlText,
    ::testing::Values(
        Case{"a whole letter",
             "<html><head><title>Factura</title><style>p { color: #c00 }</style></head><body>"
             "<p>Estimado cliente:</p>"
             "<p>Su factura <b>N&ordm; 12</b> por 1.234,56 &euro; &amp; gastos.<br>"
             "L&iacute;nea dos</p>"
             "<script>document.write('oculto')</script>"
             "<div><a href=\"https://example.com/f?id=12&amp;x=1\">Ver factura</a></div>"
             "</body></html>",
             "Estimado cliente:\n\nSu factura Nº 12 por 1.234,56 € & gastos.\nLínea dos\n\n"
             "Ver factura <https://example.com/f?id=12&x=1>"},
        Case{"white space as a browser collapses it",
             "  \n uno \t\r\n dos  <b> tres </b>cuatro<i>cinco</i>  ",
             "uno dos tres cuatrocinco"},
        Case{"paragraphs, divisions and breaks",
             "<p>uno</p><p>dos</p><div>tres</div><div>cuatro<br>cinco<br><br>seis</div>"
             "<h1>Título</h1>siete<p></p><p>  </p><p>ocho<br></p>nueve",
             "uno\n\ndos\n\ntres\ncuatro\ncinco\n\nseis\n\nTítulo\n\nsiete\n\nocho\n\nnueve"},
        Case{"entities, numeric and named, and no-break spaces",
             "&lt;b&gt; &amp; &eacute;&#233;&#x20AC; &quot;x&quot; a&nbsp;&nbsp;b",
             "<b> & éé€ \"x\" a  b"},
        Case{"scripts, styles, templates and the head are not shown",
             "<head><title>T</title><script>var x;</script></head><body>a<script>x()</script>b"
             "<style>.c{}</style>c<noscript>sin guion</noscript><template>t</template>d</body>",
             "abcd"},
        Case{"comments are not shown", "uno<!-- oculto --> dos", "uno dos"},
        Case{"links keep their targets unless the text is the target",
             "<a href=\"https://e.example/x\">ver</a>, <a href=\"https://e.example\">https://e.example</a>, "
             "<a href=\"mailto:a@e.example\">a@e.example</a>, <a href=\"mailto:a@e.example\">escribir</a>, "
             "<a href=\"#arriba\">arriba</a>, <a href=\"JavaScript:go()\">ir</a>, "
             "<a href=\"https://e.example/l\"><img src=\"l.png\" alt=\"logo\"></a>, "
             "<a href=\" https://e.example/v \"></a>, <a>sin destino</a>",
             "ver <https://e.example/x>, https://e.example, a@e.example, escribir <mailto:a@e.example>, "
             "arriba, ir, logo <https://e.example/l>, <https://e.example/v>, sin destino"},
        Case{"lists, nested and numbered",
             "<ul><li>uno<li>dos<ul><li>dos.a<li>dos.b</ul><li>tres</ul>"
             "<ol start=\"3\"><li>c<li>d<p>párrafo de d</ol><ol start=\"x\"><li>e</ol>después",
             "- uno\n- dos\n  - dos.a\n  - dos.b\n- tres\n\n3. c\n4. d\n\n   párrafo de d\n\n1. e\n\n"
             "después"},
        Case{"preformatted text keeps its blanks and lines",
             "antes<pre>\n  a   b\n\tc\r\n\nd</pre>después",
             "antes\n\n  a   b\n\tc\n\nd\n\ndespués"},
        Case{"quoted blocks", "<blockquote><p>uno</p>dos<br>tres</blockquote>fin",
             "> uno\n\n> dos\n> tres\n\nfin"},
        Case{"table rows are lines, cells are apart",
             "<table><tr><th>Año</th> <th>Importe</th></tr><tr><td>2024</td><!-- c --><td>1.234</td></tr>"
             "</table>fin",
             "Año\tImporte\n2024\t1.234\n\nfin"},
        Case{"a rule is a line of its own", "<div>uno</div><hr>dos", "uno\n----------\ndos"},
        Case{"malformed markup loses no text",
             "<p>uno<div>dos</p>tres</b></i><p>cuatro < cinco & seis <<>> <b>siete",
             "uno\n\ndostres\n\ncuatro < cinco & seis <<>> siete"},
        Case{"a charset the markup declares does not change how UTF-8 is read",
             "<meta charset=\"iso-8859-1\"><p>Añoranza €</p>", "Añoranza €"},
        Case{"markup that shows nothing", "<img src=\"x.png\"><br><br>", ""},
        Case{"plain text without markup", "Hola, mundo", "Hola, mundo"}));

// Each block element, found by its name, ends the line before it and after
// it; those with a margin leave a blank line.
TEST(HtmlTextBlocks, EachBlockElementEndsALine) {
  // These elements end a line without leaving a blank line. tr is one of them, while td stays
  // inline, as checked below.
  const char* lines[] = {"article", "aside", "caption", "center", "dd", "details", "div",
                         "dt", "figcaption", "footer", "form", "header", "legend", "main",
                         "nav", "section", "summary", "tr"};
  // These elements have a margin: they leave a blank line before and after.
  const char* paragraphs[] = {"address", "dl", "fieldset", "figure", "h1", "h2", "h3", "h4",
                              "h5", "h6", "p", "table", "ul", "ol"};
  // Puts the element between a and c. value_or turns a missing result into a string that fails
  // every comparison, instead of throwing.
  auto read = [](const std::string& name) {
    return html_to_text("<body>a<" + name + ">b</" + name + ">c</body>").value_or("<none>");
  };
  for (const char* name : lines) EXPECT_EQ(read(name), "a\nb\nc") << name;
  for (const char* name : paragraphs) EXPECT_EQ(read(name), "a\n\nb\n\nc") << name;
  // Inline elements, a lone table cell and a nested body add no break.
  for (const char* name : {"span", "b", "font", "td", "body"}) EXPECT_EQ(read(name), "abc") << name;
}

// Nothing of a body is shown as text unless the parser read it whole.
TEST(HtmlTextLimits, ABodyTheParserCannotReadWholeGivesNoText) {
  // An empty body gives no value at all. By contrast, markup that shows nothing gives an empty
  // text.
  EXPECT_FALSE(html_to_text("").has_value());
  // Deeper than the parser goes: what lies below and after would be lost.
  std::string deep;
  // 300 nested div elements, then their closers.
  for (int i = 0; i < 300; ++i) deep += "<div>";
  deep += "hondo";
  for (int i = 0; i < 300; ++i) deep += "</div>";
  // Past the parser's depth the whole result is refused, including the paragraph after the
  // nesting, rather than giving a text with a gap.
  EXPECT_FALSE(html_to_text(deep + "<p>después</p>").has_value());
  // Just within it, everything is read.
  std::string nested;
  // 200 nested span elements, never closed, stay within the depth, and the p that follows still
  // starts a new paragraph.
  for (int i = 0; i < 200; ++i) nested += "<span>";
  EXPECT_EQ(html_to_text(nested + "hondo" + "<p>después</p>"), "hondo\n\ndespués");
}

}  // namespace

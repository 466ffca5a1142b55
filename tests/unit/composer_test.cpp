// The composed message: its size is known before the first byte and is
// exactly what is read; an attachment goes out as it was when it was
// opened, or the read fails before the end of the message; the marks that
// stand for attachments are looked for a bounded number of times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>

#include "messaging/composer.h"
#include "messaging/failure.h"
#include "mime_reader.h"

namespace m = vx::messaging;
namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("vx_composer_" + std::to_string(getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path file(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

m::MessageContent content_with(const std::vector<std::string>& attachments) {
  m::MessageContent c;
  c.from = {"Me", "me@example.com"};
  c.to = {{"", "to@example.org"}};
  c.subject = "Adjunto";
  c.textBody = "Hola\r\n";
  c.attachments = attachments;
  return c;
}

// Reads a source to its end in pieces of an odd size.
std::string read_all(m::MessageSource& source) {
  std::string out;
  char buf[4093];
  for (size_t n; (n = source.read(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// What a message's bytes take on the wire: SMTP doubles a dot that starts
// a line.
uint64_t wire_length(const std::string& message) {
  m::DoubledDots dots;
  dots.add(message.data(), message.size());
  return message.size() + dots.count();
}

// The content of each attachment part, decoded.
std::vector<std::string> attachments_in(const std::string& message) {
  std::vector<std::string> out;
  for (const mime_reader::Part& p : mime_reader::parts(message))
    if (mime_reader::header(p.headers, "Content-Disposition").find("attachment") != std::string::npos)
      out.push_back(mime_reader::base64_decode(p.body));
  return out;
}

std::string media_type(const mime_reader::Part& p) {
  const std::string type = mime_reader::header(p.headers, "Content-Type");
  const size_t from = type.find_first_not_of(' ');
  return from == std::string::npos ? "" : type.substr(from, type.find(';') - from);
}

// The tree of media types, as "multipart/mixed(text/plain,image/png)".
std::string structure(const mime_reader::Part& p) {
  std::string out = media_type(p);
  if (out.rfind("multipart/", 0) != 0) return out;
  const char* sep = "(";
  for (const mime_reader::Part& child : mime_reader::parts(p)) {
    out += sep + structure(child);
    sep = ",";
  }
  return out + ")";
}

// The first part of the given media type, depth first.
std::optional<mime_reader::Part> find_part(const mime_reader::Part& p, const std::string& type) {
  if (media_type(p) == type) return p;
  if (media_type(p).rfind("multipart/", 0) == 0)
    for (const mime_reader::Part& child : mime_reader::parts(p))
      if (auto found = find_part(child, type)) return found;
  return std::nullopt;
}

class SizeBoundaries : public ::testing::TestWithParam<size_t> {};

// The declared size counts every byte that is read, and each dot that SMTP
// doubles, at each size where a line, a group of three bytes or a read
// block begins or ends.
TEST_P(SizeBoundaries, SizeIsExactlyTheBytesOnTheWire) {
  TempDir dir;
  const std::string bytes = random_bytes(GetParam(), static_cast<uint32_t>(GetParam()));
  m::MessageContent c = content_with({dir.file("data.bin", bytes).string()});
  c.textBody = ".Hola\r\n..\r\nadios.\r\n.";
  auto source = m::compose(c);
  const std::optional<uint64_t> declared = source->size();
  ASSERT_TRUE(declared.has_value());
  const std::string message = read_all(*source);
  ASSERT_GT(wire_length(message), message.size());
  EXPECT_EQ(*declared, wire_length(message));
  EXPECT_EQ(attachments_in(message), std::vector<std::string>{bytes});
}

INSTANTIATE_TEST_SUITE_P(Table, SizeBoundaries,
                         ::testing::Values(0, 1, 2, 3, 56, 57, 58, 114, m::kAttachmentBlock - 1,
                                           m::kAttachmentBlock, m::kAttachmentBlock + 1,
                                           2 * m::kAttachmentBlock + 58));

// Most messages have no attachment: the size is declared for them too.
TEST(ComposedSize, IsDeclaredForAMessageWithoutAttachment) {
  m::MessageContent c = content_with({});
  c.htmlBody = "<p>Hola</p>\r\n.<p>adios</p>";
  auto source = m::compose(c);
  ASSERT_TRUE(source->size().has_value());
  const uint64_t declared = *source->size();
  const std::string message = read_all(*source);
  ASSERT_GT(wire_length(message), message.size());
  EXPECT_EQ(declared, wire_length(message));
}

// What happens to the attachment's file while the message is read.
struct Change {
  const char* what;
  bool beforeFirstByte;  // else once the first block has gone out
  std::function<void(const fs::path&)> apply;
  bool fails;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.what; }

constexpr size_t kChangedFileSize = 3 * m::kAttachmentBlock + 100;

// Keeps the time of change as it was, as a change within the file system's
// clock tick would: only the size can tell.
void keep_time(const fs::path& p, const std::function<void()>& change) {
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  change();
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class ChangedAttachment : public ::testing::TestWithParam<Change> {};

// A file that changes while it is read stops the read with a failure
// before the end of the message, and nothing read before that comes from
// anything but the file as it was.
TEST_P(ChangedAttachment, FailsTheReadBeforeTheEndOfTheMessage) {
  // A text file is read through once before it is sent; the checks hold
  // for it all the same.
  for (const char* name : {"informe.bin", "informe.txt"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string original = random_bytes(kChangedFileSize, 7);
    const fs::path file = dir.file(name, original);
    auto source = m::compose(content_with({file.string()}));
    const uint64_t declared = source->size().value();

    std::string out;
    bool applied = false;
    std::optional<m::Failure> failure;
    try {
      char buf[16384];
      for (;;) {
        if (!applied) {
          const size_t head = out.find("\r\n\r\n", out.find("filename"));
          // Past the part's header by more than a line: the first block is out.
          if (GetParam().beforeFirstByte || (head != std::string::npos && out.size() > head + 200)) {
            GetParam().apply(file);
            applied = true;
          }
        }
        const size_t n = source->read(buf, sizeof buf);
        if (n == 0) break;
        out.append(buf, n);
      }
    } catch (const m::Failure& f) {
      failure = f;
    }
    ASSERT_TRUE(applied);
    if (!GetParam().fails) {
      EXPECT_FALSE(failure) << failure->what();
      EXPECT_EQ(attachments_in(out), std::vector<std::string>{original});
      continue;
    }
    ASSERT_TRUE(failure) << "the whole message was read";
    EXPECT_EQ(static_cast<uint32_t>(failure->scode()), 0x80040211u);
    const std::string text = failure->what();
    EXPECT_NE(text.find("\"" + file.string() + "\" changed while the message was being sent"),
              std::string::npos) << text;
    EXPECT_NE(text.find("nothing was delivered"), std::string::npos) << text;
    EXPECT_LT(out.size(), declared);
    // Whatever went out of the attachment is the start of the file as it was.
    const size_t head = out.find("\r\n\r\n", out.find("filename"));
    if (head != std::string::npos) {
      const std::string sent = mime_reader::base64_decode(out.substr(head + 4));
      EXPECT_EQ(sent, original.substr(0, sent.size()));
      EXPECT_LE(sent.size(), m::kAttachmentBlock);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedAttachment,
    ::testing::Values(
        Change{"unchanged", false, [](const fs::path&) {}, false},
        Change{"emptied before the first byte", true,
               [](const fs::path& p) { keep_time(p, [&] { fs::resize_file(p, 0); }); }, true},
        Change{"truncated to half", false,
               [](const fs::path& p) {
                 keep_time(p, [&] { fs::resize_file(p, kChangedFileSize / 2); });
               },
               true},
        Change{"cut by one byte", false,
               [](const fs::path& p) {
                 keep_time(p, [&] { fs::resize_file(p, kChangedFileSize - 1); });
               },
               true},
        Change{"grown by one byte", false,
               [](const fs::path& p) {
                 keep_time(p, [&] { std::ofstream(p, std::ios::app | std::ios::binary) << 'x'; });
               },
               true},
        Change{"rewritten in place with the same size", false,
               [](const fs::path& p) {
                 const int fd = ::open(p.c_str(), O_WRONLY);
                 ASSERT_GE(fd, 0);
                 const std::string other = random_bytes(kChangedFileSize, 8);
                 ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0),
                           static_cast<ssize_t>(other.size()));
                 // A time of change the write itself might not give within
                 // the clock tick in which the file was made.
                 struct stat st {};
                 ASSERT_EQ(::fstat(fd, &st), 0);
                 const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
                 ASSERT_EQ(::futimens(fd, times), 0);
                 ::close(fd);
               },
               true}));

// Files whose size says 0 although they hold bytes, or that cannot be
// read: the read fails, nothing of them goes out as if it were all.
TEST(ComposedAttachment, AFileThatHoldsMoreThanItsSizeOrCannotBeReadFails) {
  struct Case {
    const char* path;
    uint32_t scode;
    const char* words;
  };
  const Case cases[] = {
      {"/proc/self/status", 0x80040211, "was 0 bytes long when it was opened and holds more"},
      {"/proc/self/mem", 0x80070005, "Reading the attachment \"/proc/self/mem\" failed"},
  };
  for (const Case& c : cases) {
    auto source = m::compose(content_with({c.path}));
    try {
      read_all(*source);
      ADD_FAILURE() << c.path << " was read as a whole attachment";
    } catch (const m::Failure& f) {
      EXPECT_EQ(static_cast<uint32_t>(f.scode()), c.scode) << f.what();
      EXPECT_NE(std::string(f.what()).find(c.words), std::string::npos) << f.what();
      EXPECT_NE(std::string(f.what()).find("nothing was delivered"), std::string::npos) << f.what();
    }
  }
}

// A path that names a FIFO by the time the message is composed is refused
// at once: opening it never waits for a writer.
TEST(ComposedAttachment, FifoIsRefusedWithoutWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The child runs this test from its start, with a folder of its own,
  // and removes it before it leaves.
  EXPECT_EXIT(
      {
        ::alarm(60);  // a wait for a writer would never end
        int status = 3;
        try {
          m::compose(content_with({fifo.string()}));
        } catch (const m::Failure& f) {
          const bool named = std::string(f.what()).find("is not a regular file") != std::string::npos;
          status = named && f.scode() == m::code::kAccessDenied ? 0 : 2;
        }
        fs::remove_all(dir.path());
        std::_Exit(status);
      },
      ::testing::ExitedWithCode(0), "");
}

// Gives the tokens of a script, then its last one again; a composer that
// keeps asking is stopped with another kind of error.
class ScriptedTokens : public m::TokenSource {
 public:
  explicit ScriptedTokens(std::vector<std::string> script) : script_(std::move(script)) {}
  std::string next() override {
    if (++calls > 100) throw std::logic_error("the composer keeps asking for tokens");
    return script_[std::min(static_cast<size_t>(calls), script_.size()) - 1];
  }
  int calls = 0;

 private:
  std::vector<std::string> script_;
};

TEST(ComposerTokens, ATokenTheTextHoldsIsReplacedAFewTimesThenTheComposingFails) {
  TempDir dir;
  const std::string bytes = random_bytes(500, 3);
  m::MessageContent c = content_with({dir.file("a.bin", bytes).string()});
  c.textBody = "Texto con VXtaken0x dentro";

  ScriptedTokens once({"VXtaken", "VXfree"});
  auto source = m::compose(c, once);
  EXPECT_EQ(once.calls, 2);
  const std::string message = read_all(*source);
  EXPECT_NE(message.find("Texto con VXtaken0x dentro"), std::string::npos);
  EXPECT_EQ(attachments_in(message), std::vector<std::string>{bytes});

  ScriptedTokens always({"VXtaken"});
  try {
    m::compose(c, always);
    FAIL() << "composed with a token the text holds";
  } catch (const m::Failure& f) {
    EXPECT_EQ(f.scode(), m::code::kSendFailed);
    EXPECT_NE(std::string(f.what()).find("nothing was sent"), std::string::npos) << f.what();
  }
  EXPECT_GE(always.calls, 2);
  EXPECT_LE(always.calls, 10);
}

}  // namespace

namespace {

// An HTML body and what goes out for it.
struct HtmlCase {
  const char* what;
  std::string html;
  bool attachment;
  const char* structure;
  const char* text;  // the text/plain part, when there is one
};

void PrintTo(const HtmlCase& c, std::ostream* os) { *os << c.what; }

std::string nested(const std::string& open, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  return out;
}

class HtmlBody : public ::testing::TestWithParam<HtmlCase> {};

// An HTML body goes out with the text read from it beside it, before it;
// when no text can be read from it, alone. The send never fails for it.
TEST_P(HtmlBody, CarriesItsTextAlternative) {
  const HtmlCase& c = GetParam();
  TempDir dir;
  m::MessageContent content = content_with({});
  content.textBody.clear();
  content.htmlBody = c.html;
  if (c.attachment) content.attachments = {dir.file("factura.pdf", "%PDF-1.4\n").string()};
  const std::string message = read_all(*m::compose(content));
  const mime_reader::Part top = mime_reader::split(message);
  EXPECT_EQ(structure(top), c.structure);
  const std::optional<mime_reader::Part> html = find_part(top, "text/html");
  ASSERT_TRUE(html);
  // A message that is one part ends with the line end the wire puts
  // after its last line; inside a multipart that belongs to the boundary.
  EXPECT_EQ(mime_reader::content(*html), c.html + (structure(top) == "text/html" ? "\r\n" : ""));
  EXPECT_NE(mime_reader::header(html->headers, "Content-Type").find("charset=utf-8"), std::string::npos);
  const std::optional<mime_reader::Part> text = find_part(top, "text/plain");
  ASSERT_EQ(text.has_value(), c.text != nullptr);
  if (!text) return;
  EXPECT_EQ(mime_reader::content(*text), c.text);
  EXPECT_NE(mime_reader::header(text->headers, "Content-Type").find("charset=utf-8"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HtmlBody,
    ::testing::Values(
        HtmlCase{"a letter", "<p>Hola</p><p>Su factura <a href=\"https://e.example/f\">aquí</a></p>",
                 false, "multipart/alternative(text/plain,text/html)",
                 "Hola\r\n\r\nSu factura aquí <https://e.example/f>"},
        HtmlCase{"a letter with an attachment", "<p>Hola</p><ul><li>uno<li>dos</ul>", true,
                 "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf)",
                 "Hola\r\n\r\n- uno\r\n- dos"},
        HtmlCase{"malformed markup", "<<p>>uno &&<b><i>dos</b></i></td></table", false,
                 "multipart/alternative(text/plain,text/html)", ">uno &&dos"},
        HtmlCase{"markup that shows no text", "<img src=\"cid:logo\"><br>", false, "text/html",
                 nullptr},
        HtmlCase{"markup the parser cannot read whole",
                 nested("<div>", 300) + "hondo" + "<p>después</p>", true,
                 "multipart/mixed(text/html,application/pdf)", nullptr}));

}  // namespace

namespace {

// A text attachment's bytes and the charset its part declares ("" for
// none).
struct TextFile {
  const char* what;
  const char* name;
  std::string bytes;
  const char* charset;
};

void PrintTo(const TextFile& t, std::ostream* os) { *os << t.what; }

std::string padded(size_t n, const std::string& tail) { return std::string(n, 'a') + tail; }

class AttachmentCharset : public ::testing::TestWithParam<TextFile> {};

TEST_P(AttachmentCharset, IsDeclaredForTextInUtf8OrAscii) {
  const TextFile& t = GetParam();
  TempDir dir;
  const std::string message =
      read_all(*m::compose(content_with({dir.file(t.name, t.bytes).string()})));
  const std::vector<mime_reader::Part> parts = mime_reader::parts(message);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(mime_reader::base64_decode(parts[1].body), t.bytes);
  const std::string type = mime_reader::header(parts[1].headers, "Content-Type");
  const size_t at = type.find("charset=");
  const std::string charset =
      at == std::string::npos ? "" : type.substr(at + 8, type.find_first_of("; \t", at) - at - 8);
  EXPECT_EQ(charset, t.charset) << type;
  EXPECT_EQ(type.find("charset=", at + 1), std::string::npos) << type;
}

constexpr size_t kBlock = m::kAttachmentBlock;

INSTANTIATE_TEST_SUITE_P(
    Table, AttachmentCharset,
    ::testing::Values(
        TextFile{"ASCII", "nota.txt", "Hola\r\nmundo\r\n", "us-ascii"},
        TextFile{"empty", "vacio.txt", "", "us-ascii"},
        TextFile{"UTF-8 in a CSV file", "datos.csv", "Año;Importe\r\n2024;1.234,56 €\r\n", "utf-8"},
        TextFile{"the largest characters of two, three and four bytes", "bordes.txt",
                 "\xDF\xBF \xED\x9F\xBF \xEF\xBF\xBF \xF4\x8F\xBF\xBF", "utf-8"},
        TextFile{"Latin-1", "latin1.txt", "A\xF1o", ""},
        TextFile{"a character cut at the end", "cortado.txt", "abc\xE2\x82", ""},
        TextFile{"a byte that only continues", "suelto.txt", "a\x80" "b", ""},
        TextFile{"an overlong form of two bytes", "largo2.txt", "\xC1\xBF", ""},
        TextFile{"an overlong form of three bytes", "largo3.txt", "\xE0\x9F\xBF", ""},
        TextFile{"an overlong form of four bytes", "largo4.txt", "\xF0\x8F\xBF\xBF", ""},
        TextFile{"a surrogate", "sustituto.txt", "\xED\xA0\x80", ""},
        TextFile{"past U+10FFFF", "alto.txt", "\xF4\x90\x80\x80", ""},
        TextFile{"a byte that never starts UTF-8", "f5.txt", "\xF5\x80\x80\x80", ""},
        // Characters across the boundary between two reads of the file.
        TextFile{"two bytes across a block", "b2.txt", padded(kBlock - 1, "ñ"), "utf-8"},
        TextFile{"three bytes across a block", "b3.txt", padded(kBlock - 2, "€"), "utf-8"},
        TextFile{"four bytes across a block", "b4.txt", padded(kBlock - 1, "😀"), "utf-8"},
        TextFile{"a bad byte after the first block", "tarde.txt", padded(kBlock + 10, "\xFF"), ""},
        TextFile{"a bad second byte in the next block", "siguiente.txt",
                 padded(kBlock - 1, "\xC3\x28"), ""},
        TextFile{"UTF-8 in a file that is not text", "datos.bin", "Año", ""}));

}  // namespace

namespace {

std::string repeated(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Long non-ASCII texts in every header that carries text: no line of the
// message passes 78 characters, no encoded word 75, and each text reads
// back as it was given.
TEST(ComposedHeaders, KeepToTheLimitsAndReadBackAsGiven) {
  const std::string subject = "Confirmación de envío — ñandú, pingüino, corazón: 1.234,56 € ✓ " + repeated("ñ", 40);
  const std::string name = repeated("Núñez ", 12) + repeated("€", 30);
  const std::string file = repeated("Año ", 10) + repeated("ü", 30) + ".txt";
  TempDir dir;
  m::MessageContent c = content_with({dir.file(file, "hola\r\n").string()});
  c.from = {name, "me@example.com"};
  c.to = {{name, "to@example.org"}, {"Pérez, Juan", "juan@example.org"}};
  c.cc = {{name, "cc@example.org"}};
  c.subject = subject;
  c.dispositionNotification = true;
  const std::string message = read_all(*m::compose(c));

  for (size_t start = 0, end; start < message.size(); start = end + 2) {
    end = message.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 78u) << message.substr(start, end - start);
  }
  for (size_t at = message.find("=?"); at != std::string::npos; at = message.find("=?", at + 2)) {
    const size_t end = message.find("?=", at + 10);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end + 2 - at, 75u) << message.substr(at, end + 2 - at);
    at = end;
  }

  const mime_reader::Part top = mime_reader::split(message);
  auto field = [&](const std::string& headers, const char* n) {
    return mime_reader::decode_words(mime_reader::header(headers, n));
  };
  EXPECT_EQ(field(top.headers, "Subject"), " " + subject);
  EXPECT_EQ(field(top.headers, "From"), " " + name + " <me@example.com>");
  EXPECT_EQ(field(top.headers, "To"), " " + name + " <to@example.org>, Pérez, Juan <juan@example.org>");
  EXPECT_EQ(field(top.headers, "Cc"), " " + name + " <cc@example.org>");
  EXPECT_EQ(field(top.headers, "Disposition-Notification-To"), " " + name + " <me@example.com>");
  const std::vector<mime_reader::Part> parts = mime_reader::parts(message);
  ASSERT_EQ(parts.size(), 2u);
  const std::string type = mime_reader::header(parts[1].headers, "Content-Type");
  const size_t open = type.find("name=\"");
  ASSERT_NE(open, std::string::npos) << type;
  EXPECT_EQ(mime_reader::decode_words(type.substr(open + 6, type.rfind('"') - open - 6)), file);
  EXPECT_EQ(mime_reader::base64_decode(parts[1].body), "hola\r\n");
}

}  // namespace

namespace {

// A line that begins "From " goes out as "=46rom ", so no mailbox store
// marks it; the text reads back as it was.
TEST(FromLines, AreWrittenEncodedExactly) {
  m::MessageContent c = content_with({});
  c.textBody = "From here\r\nHola\r\n>From x\r\n From y\r\nFrom\r\nFromage";
  const std::string message = read_all(*m::compose(c));
  const mime_reader::Part top = mime_reader::split(message);
  EXPECT_EQ(mime_reader::header(top.headers, "Content-Transfer-Encoding"), " quoted-printable");
  EXPECT_EQ(top.body, "=46rom here\r\nHola\r\n>From x\r\n From y\r\nFrom\r\nFromage\r\n");
}

struct FromBody {
  const char* what;
  std::string text, html;
};

void PrintTo(const FromBody& b, std::ostream* os) { *os << b.what; }

class FromLineBodies : public ::testing::TestWithParam<FromBody> {};

TEST_P(FromLineBodies, NeverBeginALineOnTheWire) {
  m::MessageContent c = content_with({});
  c.textBody = GetParam().text;
  c.htmlBody = GetParam().html;
  const std::string message = read_all(*m::compose(c));
  EXPECT_NE(message.substr(0, 5), "From ");
  EXPECT_EQ(message.find("\nFrom "), std::string::npos) << message;
  const mime_reader::Part top = mime_reader::split(message);
  const std::string& given = c.textBody.empty() ? c.htmlBody : c.textBody;
  const std::optional<mime_reader::Part> part =
      find_part(top, c.textBody.empty() ? "text/html" : "text/plain");
  ASSERT_TRUE(part);
  // A message that is one part in a line-based encoding ends with the line
  // end the wire puts after its last line.
  const bool alone = media_type(top).rfind("text/", 0) == 0;
  const bool base64 = mime_reader::header(part->headers, "Content-Transfer-Encoding") == " base64";
  EXPECT_EQ(mime_reader::content(*part), given + (alone && !base64 ? "\r\n" : ""));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FromLineBodies,
    ::testing::Values(
        FromBody{"ASCII text", "From here\r\nto there", ""},
        FromBody{"text that needs encoding", "Año\r\nFrom Madrid", ""},
        FromBody{"a long line broken just before From", "ñ" + std::string(69, 'x') + "From here", ""},
        FromBody{"HTML and the text read from it", "", "<p>uno</p>\r\nFrom here<br>dos"},
        FromBody{"mostly non-ASCII text", "ñññññññññññññññññññññññññ\r\nFrom ñññ", ""}));

}  // namespace

// The one file that speaks to GMime (and GIO for media types).
//
// Streaming: GMime composes every header (those that carry free text as
// header_fields.h writes them) and the whole MIME structure, in memory,
// with each attachment's content standing as a random token. The
// message source then pulls the bytes in order: the composed text up to a
// token, the attachment read from disk and encoded to base64 as the
// transport asks for it, and so on. Nothing runs beside the transport, the
// memory is one fixed read buffer whatever the file's size, and a read error
// surfaces inside the transport's read callback, so the transfer stops
// before the end of the data. (GMime's own writer is a push API: pulling from
// it would need a thread and a queue, and its encoder chain is several times
// slower than the network copy it feeds.)
//
// An attachment is sent as it was when it was opened: its size and time of
// change are taken then, no byte past that size is read, and a file that
// ends early, grows or is written to while it is sent stops the transfer as
// a read error does. So the size of the whole message is known before the
// first byte goes out.
#include "composer.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/base64.h"
#include "failure.h"
#include "header_fields.h"
#include "html_text.h"
#include "platform/text_posix.h"

namespace vx::messaging {
namespace {

void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

struct Unref {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

constexpr const char* kCharset = "utf-8";

// Header text on one line: CR, LF and TAB become blanks.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return s;
}

// Line ends as GMime keeps them inside (LF); they go out as CR LF.
std::string lf_lines(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string base_name(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out.empty() ? "attachment" : out;
}

// Puts a field made here in place of the one GMime would write: GMime
// reads it (the message's address lists, the part's media type) and
// writes it as it stands. GMime's own encoder cuts non-ASCII text into
// encoded words every 39 characters, whatever their size in bytes, so two-
// byte characters make words of up to 116 characters and lines of 125, and
// no option of its changes that; header_fields.h keeps to the limits.
void set_field(GMimeObject* object, const char* name, const std::string& body) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  if (!g_mime_header_list_contains(headers, name)) g_mime_header_list_append(headers, name, "", nullptr);
  g_mime_header_set_raw_value(g_mime_header_list_get_header(headers, name), (body + "\n").c_str());
}

std::vector<Mailbox> on_one_line(std::vector<Mailbox> mailboxes) {
  for (Mailbox& m : mailboxes) m.name = one_line(m.name);
  return mailboxes;
}

// Text as it goes out, already encoded: quoted-printable with "From " at
// the start of a line written "=46rom " (a mailbox store in mbox form would
// otherwise mark the line ">From " for good), or base64 of the text in its
// canonical form, with CR LF line ends. Lines are LF ends inside.
GMimeDataWrapper* encoded(const std::string& lf, GMimeContentEncoding encoding) {
  Ref<GMimeStream> out(g_mime_stream_mem_new());
  Ref<GMimeStream> filtered(g_mime_stream_filter_new(out.get()));
  Ref<GMimeFilter> encoder(g_mime_filter_basic_new(encoding, TRUE));
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), encoder.get());
  Ref<GMimeFilter> armor(g_mime_filter_from_new(GMIME_FILTER_FROM_MODE_ARMOR));
  if (encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE)
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), armor.get());
  std::string text;
  if (encoding == GMIME_CONTENT_ENCODING_BASE64) {
    text.reserve(lf.size());
    for (char c : lf) text += c == '\n' ? "\r\n" : std::string(1, c);
  } else {
    text = lf;
  }
  g_mime_stream_write(filtered.get(), text.data(), text.size());
  g_mime_stream_flush(filtered.get());
  g_mime_stream_reset(out.get());
  return g_mime_data_wrapper_new_with_stream(out.get(), encoding);
}

GMimeObject* text_part(const char* subtype, const std::string& text) {
  GMimePart* part = g_mime_part_new_with_type("text", subtype);
  const std::string lf = lf_lines(text);
  Ref<GMimeStream> mem(g_mime_stream_mem_new_with_buffer(lf.data(), lf.size()));
  Ref<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(mem.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", kCharset);
  // 7-bit safe: quoted-printable or base64 when the text needs it, so no
  // line is longer than the wire allows. GMime takes quoted-printable for
  // a line that begins "From " but writes such a line as it stands, and
  // encodes base64 from LF line ends: the text goes in already encoded.
  const GMimeContentEncoding encoding =
      g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT);
  if (encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE || encoding == GMIME_CONTENT_ENCODING_BASE64) {
    Ref<GMimeDataWrapper> wire(encoded(lf, encoding));
    g_mime_part_set_content(part, wire.get());
  }
  g_mime_part_set_content_encoding(part, encoding);
  return GMIME_OBJECT(part);
}

void set_param_method(GMimeParamList* list, const char* name, GMimeParamEncodingMethod method) {
  if (GMimeParam* p = g_mime_param_list_get_parameter(list, name)) {
    g_mime_param_set_encoding_method(p, method);
    g_mime_param_set_charset(p, kCharset);
  }
}

// The part of one attachment; its content is the token, already in base64
// form, so GMime writes it as it stands.
GMimeObject* attachment_part(const std::string& path, const std::string& charset,
                             const std::string& token) {
  const std::string type = content_type_for(path);
  const size_t slash = type.find('/');
  GMimePart* part = g_mime_part_new_with_type(type.substr(0, slash).c_str(),
                                              type.substr(slash + 1).c_str());
  Ref<GMimeStream> mem(g_mime_stream_mem_new_with_buffer(token.data(), token.size()));
  Ref<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(mem.get(), GMIME_CONTENT_ENCODING_BASE64));
  g_mime_part_set_content(part, content.get());
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_ATTACHMENT);
  const std::string name = base_name(path);
  g_mime_part_set_filename(part, name.c_str());
  // filename*= (RFC 2231) for current readers, name="=?utf-8?...?=" beside it.
  set_param_method(g_mime_content_disposition_get_parameters(
                       g_mime_object_get_content_disposition(GMIME_OBJECT(part))),
                   "filename", GMIME_PARAM_ENCODING_METHOD_RFC2231);
  std::vector<std::pair<std::string, std::string>> params;
  if (!charset.empty()) params.emplace_back("charset", charset);
  set_field(GMIME_OBJECT(part), "Content-Type", content_type_field(type, params, name));
  return GMIME_OBJECT(part);
}

// An HTML body goes out with the text a reader sees in it beside it, for
// readers and filters that take plain text; when no text can be read from
// it, alone.
GMimeObject* body(const MessageContent& c) {
  if (c.htmlBody.empty()) return text_part("plain", c.textBody);
  std::optional<std::string> text;
  if (!c.textBody.empty()) text = c.textBody;
  else text = html_to_text(c.htmlBody);
  if (!text || text->empty()) return text_part("html", c.htmlBody);
  // The richer part last: readers show the last one they can.
  GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
  Ref<GMimeObject> t(text_part("plain", *text)), h(text_part("html", c.htmlBody));
  g_mime_multipart_add(alt, t.get());
  g_mime_multipart_add(alt, h.get());
  return GMIME_OBJECT(alt);
}

// charsets: of each attachment, "" for none.
GMimeMessage* build(const MessageContent& c, const std::vector<std::string>& charsets,
                    const std::string& token) {
  GMimeMessage* msg = g_mime_message_new(TRUE);
  GMimeObject* obj = GMIME_OBJECT(msg);
  const std::vector<Mailbox> from = on_one_line({c.from});
  set_field(obj, "From", mailbox_field("From", from));
  if (!c.to.empty()) set_field(obj, "To", mailbox_field("To", on_one_line(c.to)));
  if (!c.cc.empty()) set_field(obj, "Cc", mailbox_field("Cc", on_one_line(c.cc)));
  set_field(obj, "Subject", unstructured_field("Subject", one_line(c.subject)));
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(msg, now);
  g_date_time_unref(now);
  const std::string domain = c.from.address.substr(c.from.address.rfind('@') + 1);
  char* id = g_mime_utils_generate_message_id(domain.c_str());
  g_mime_message_set_message_id(msg, id);
  g_free(id);
  g_mime_object_set_header(obj, "MIME-Version", "1.0", nullptr);
  if (c.dispositionNotification)
    set_field(obj, "Disposition-Notification-To", mailbox_field("Disposition-Notification-To", from));
  Ref<GMimeObject> main(body(c));
  if (c.attachments.empty()) {
    g_mime_message_set_mime_part(msg, main.get());
    return msg;
  }
  Ref<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  g_mime_multipart_add(mixed.get(), main.get());
  for (size_t i = 0; i < c.attachments.size(); ++i) {
    Ref<GMimeObject> part(
        attachment_part(c.attachments[i], charsets[i], token + std::to_string(i) + "x"));
    g_mime_multipart_add(mixed.get(), part.get());
  }
  g_mime_message_set_mime_part(msg, GMIME_OBJECT(mixed.get()));
  return msg;
}

struct FileDescriptor {
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(FileDescriptor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

static_assert(kAttachmentBlock % Base64Lines::kLineBytes == 0, "a block is whole lines");

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Opens an attachment without waiting on it: a path that has become a FIFO
// or a device since it was added is refused, never read.
FileDescriptor open_attachment(const std::string& path, struct stat& st) {
  const std::string name = file_name_bytes(path);  // as the file system spells it
  FileDescriptor f(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (f.fd < 0) {
    const int e = errno;
    throw Failure(e == ENOENT || e == ENOTDIR ? code::kFileNotFound : code::kAccessDenied,
                  "The attachment \"" + path + "\" cannot be opened: " + std::strerror(e));
  }
  if (::fstat(f.fd, &st) != 0) {
    const int e = errno;
    throw Failure(code::kAccessDenied,
                  "The attachment \"" + path + "\" cannot be examined: " + std::strerror(e));
  }
  if (!S_ISREG(st.st_mode))
    throw Failure(code::kAccessDenied, "The attachment \"" + path + "\" is not a regular file");
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  return f;
}

// Whether bytes given in pieces are UTF-8 as a whole: a character may be
// split between two pieces. Overlong forms, surrogates and code points past
// U+10FFFF are not UTF-8.
class Utf8Check {
 public:
  void feed(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n && valid_; ++i) {
      const unsigned char c = p[i];
      if (need_ > 0) {
        valid_ = c >= lo_ && c <= hi_;
        lo_ = 0x80;
        hi_ = 0xBF;
        --need_;
      } else if (c >= 0x80) {
        ascii_ = false;
        // The first byte tells how many follow and narrows the second.
        if (c >= 0xC2 && c <= 0xDF) need_ = 1;
        else if (c >= 0xE0 && c <= 0xEF) need_ = 2;
        else if (c >= 0xF0 && c <= 0xF4) need_ = 3;
        else valid_ = false;
        lo_ = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        hi_ = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
      }
    }
  }

  // The charset the bytes fed so far are in, "" when they are in neither.
  std::string charset() const {
    if (!valid_ || need_ > 0) return "";
    return ascii_ ? "us-ascii" : "utf-8";
  }

 private:
  bool valid_ = true;
  bool ascii_ = true;
  int need_ = 0;  // bytes still owed by the character begun
  unsigned char lo_ = 0x80, hi_ = 0xBF;  // range of the next of them
};

// Base64 of a file, read while the transport asks for bytes: lines of 76
// characters joined by CR LF, the last one without it (the composed text
// that follows the token ends the line). Exactly the bytes the file held
// when it was opened, or a Failure.
class Base64File {
 public:
  // A text file is read through once now, for the charset it is in.
  Base64File(std::string path, bool text)
      : path_(std::move(path)),
        fd_(open_attachment(path_, opened_)),
        size_(static_cast<uint64_t>(opened_.st_size)),
        left_(size_),
        in_(kAttachmentBlock),
        charset_(text ? scan_charset() : "") {}

  // What read() gives in all.
  uint64_t encoded_size() const { return Base64Lines::length(size_); }

  // "us-ascii" or "utf-8" for a text file in one of them, else "".
  const std::string& charset() const { return charset_; }

  // Appends up to n bytes to dst; returns how many, 0 at the end.
  size_t read(char* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (outPos_ == out_.size() && !refill()) break;
      const size_t k = std::min(n - got, out_.size() - outPos_);
      std::memcpy(dst + got, out_.data() + outPos_, k);
      outPos_ += k;
      got += k;
    }
    return got;
  }

 private:
  [[noreturn]] static void fail(HRESULT scode, const std::string& what) {
    throw Failure(scode, what + "; the transfer was stopped before the end of the message, so "
                                "nothing was delivered");
  }

  [[noreturn]] void read_failed(int error) const {
    fail(code::kAccessDenied, "Reading the attachment \"" + path_ +
                                  "\" failed while the message was being sent: " +
                                  std::strerror(error));
  }

  [[noreturn]] void changed(const std::string& how) const {
    fail(code::kSendFailed, "The attachment \"" + path_ +
                                "\" changed while the message was being sent (" + how + ")");
  }

  std::string opened_size() const {
    return "it was " + std::to_string(size_) + " bytes long when it was opened";
  }

  ssize_t read_some(void* buf, size_t n) const {
    for (;;) {
      const ssize_t r = ::read(fd_.fd, buf, n);
      if (r >= 0) return r;
      if (errno != EINTR) read_failed(errno);
    }
  }

  // Reads the file from its start to its size at opening, in blocks, at
  // offsets of their own: the descriptor's position stays at the start for
  // the reads that send it. A file that cannot be read whole now gets no
  // charset; those reads meet the same fault and stop the transfer.
  std::string scan_charset() {
    Utf8Check check;
    for (uint64_t at = 0; at < size_;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(in_.size(), size_ - at));
      const ssize_t r = ::pread(fd_.fd, in_.data(), want, static_cast<off_t>(at));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return "";
      check.feed(in_.data(), static_cast<size_t>(r));
      at += static_cast<uint64_t>(r);
    }
    return check.charset();
  }

  // The file is still what it was when it was opened.
  void check_unchanged() const {
    struct stat now {};
    if (::fstat(fd_.fd, &now) != 0) read_failed(errno);
    if (static_cast<uint64_t>(now.st_size) != size_)
      changed(opened_size() + " and is now " + std::to_string(now.st_size));
    if (!same_time(now.st_mtim, opened_.st_mtim)) changed("it was written to");
  }

  // Reads the next block, up to the size taken at open; there the file
  // must end (a byte read to make sure of that is never sent). Every block
  // is checked before any of it goes out.
  bool refill() {
    if (done_) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(in_.size(), left_));
    size_t len = 0;
    while (len < want) {
      const ssize_t r = read_some(in_.data() + len, want - len);
      if (r == 0) changed(opened_size() + " and ended after " + std::to_string(size_ - left_ + len));
      len += static_cast<size_t>(r);
    }
    left_ -= len;
    char past;
    if (left_ == 0 && read_some(&past, 1) != 0)
      changed(opened_size() + " and holds more");
    check_unchanged();
    done_ = left_ == 0;
    encode(len);
    return !out_.empty();
  }

  void encode(size_t len) {
    out_.resize(Base64Lines::room(len));
    out_.resize(static_cast<size_t>(lines_.add(in_.data(), len, out_.data()) - out_.data()));
    outPos_ = 0;
  }

  // In this order: opening fills opened_.
  std::string path_;
  struct stat opened_ {};  // the file as it was when it was opened
  FileDescriptor fd_;
  uint64_t size_;
  uint64_t left_;  // of size_, not read yet
  std::vector<unsigned char> in_;
  std::string out_;
  size_t outPos_ = 0;
  bool done_ = false;
  Base64Lines lines_;
  std::string charset_;
};

// The composed text with each token replaced by its attachment's stream.
class MimeSource : public MessageSource {
 public:
  MimeSource(std::vector<std::string> texts, std::vector<Base64File> files)
      : texts_(std::move(texts)), files_(std::move(files)), size_(length()) {}

  std::optional<uint64_t> size() const override { return size_; }

  size_t read(char* buf, size_t n) override {
    size_t got = 0;
    while (got < n && piece_ < texts_.size() + files_.size()) {
      if (piece_ % 2 == 0) {
        const std::string& t = texts_[piece_ / 2];
        const size_t k = std::min(n - got, t.size() - pos_);
        std::memcpy(buf + got, t.data() + pos_, k);
        got += k;
        pos_ += k;
        if (pos_ < t.size()) continue;
      } else {
        const size_t k = files_[piece_ / 2].read(buf + got, n - got);
        got += k;
        if (k > 0) continue;
      }
      ++piece_;
      pos_ = 0;
    }
    return got;
  }

 private:
  // The one count of the message's length on the wire: every byte read()
  // gives, plus the dots SMTP doubles. Base64 holds no dot, and an
  // attachment's base64 ends inside a line, so it stands in the count as
  // one letter when it has any bytes at all.
  uint64_t length() const {
    uint64_t n = 0;
    DoubledDots dots;
    for (size_t i = 0; i < texts_.size(); ++i) {
      n += texts_[i].size();
      dots.add(texts_[i].data(), texts_[i].size());
      if (i < files_.size() && files_[i].encoded_size() > 0) {
        n += files_[i].encoded_size();
        dots.add("A", 1);
      }
    }
    return n + dots.count();
  }

  std::vector<std::string> texts_;  // one more than files_
  std::vector<Base64File> files_;
  uint64_t size_;
  size_t piece_ = 0;                // even: texts_[piece_/2], odd: files_[piece_/2]
  size_t pos_ = 0;
};

class RandomTokens : public TokenSource {
 public:
  std::string next() override {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string t = "VX";
    for (int i = 0; i < 32; ++i) t += k[rd_() % 62];
    return t;
  }

 private:
  std::random_device rd_;
};

// A random token of 190 bits stands in the composed text only by chance:
// a few tries, then the send fails rather than spin.
constexpr int kTokenTries = 4;

size_t count(const std::string& text, const std::string& token) {
  size_t seen = 0;
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) ++seen;
  return seen;
}

std::string write_all(GMimeMessage* msg) {
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  Ref<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(msg), options, mem.get());
  g_mime_format_options_free(options);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}
}  // namespace

std::string content_type_for(const std::string& path) {
  gboolean uncertain = FALSE;
  const std::string name = base_name(path);
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime && std::strchr(mime, '/') ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

std::unique_ptr<MessageSource> compose(const MessageContent& content) {
  RandomTokens tokens;
  return compose(content, tokens);
}

std::unique_ptr<MessageSource> compose(const MessageContent& content, TokenSource& tokens) {
  init_gmime();
  std::vector<Base64File> files;
  files.reserve(content.attachments.size());
  std::vector<std::string> charsets;
  for (const std::string& path : content.attachments) {
    files.emplace_back(path, content_type_for(path).rfind("text/", 0) == 0);
    charsets.push_back(files.back().charset());
  }
  if (files.empty()) {
    Ref<GMimeMessage> msg(build(content, charsets, ""));
    return std::make_unique<MimeSource>(std::vector<std::string>{write_all(msg.get())},
                                        std::move(files));
  }
  // The token must stand only where GMime put it for the attachments.
  for (int attempt = 0; attempt < kTokenTries; ++attempt) {
    const std::string token = tokens.next();
    Ref<GMimeMessage> msg(build(content, charsets, token));
    const std::string all = write_all(msg.get());
    if (token.empty() || count(all, token) != files.size()) continue;
    std::vector<std::string> texts;
    size_t from = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string mark = token + std::to_string(i) + "x";
      const size_t at = all.find(mark, from);
      if (at == std::string::npos) break;
      texts.push_back(all.substr(from, at - from));
      from = at + mark.size();
    }
    if (texts.size() != files.size()) continue;
    texts.push_back(all.substr(from));
    return std::make_unique<MimeSource>(std::move(texts), std::move(files));
  }
  throw Failure(code::kSendFailed,
                "The message could not be composed: after " + std::to_string(kTokenTries) +
                    " tries no mark for the attachments was found that the message's text does "
                    "not already hold; nothing was sent");
}

}  // namespace vx::messaging

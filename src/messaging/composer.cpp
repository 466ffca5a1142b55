// The one file that speaks to GMime (and GIO for media types).
//
// Streaming: GMime writes the whole message in one push call
// (g_mime_object_write_to_stream), while libcurl pulls the bytes through its
// read callback. A producer thread runs the push into a pipe; the read side
// fills libcurl's buffer from the pipe. The pipe's kernel buffer is the
// only queue, so memory stays flat whatever the attachment's size, and the
// encoding runs on its own core beside the network transfer. A read error
// ends the producer with a failure that the reader raises at the end of the
// pipe, before the transport can finish the data phase.
#include "composer.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gmime/gmime.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "failure.h"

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

void add_mailbox(InternetAddressList* list, const Mailbox& m) {
  InternetAddress* ia =
      internet_address_mailbox_new(m.name.empty() ? nullptr : one_line(m.name).c_str(),
                                   m.address.c_str());
  internet_address_set_charset(ia, kCharset);
  internet_address_list_add(list, ia);
  g_object_unref(ia);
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
  // line is longer than the wire allows.
  g_mime_part_set_content_encoding(
      part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
  return GMIME_OBJECT(part);
}

void set_param_method(GMimeParamList* list, const char* name, GMimeParamEncodingMethod method) {
  if (GMimeParam* p = g_mime_param_list_get_parameter(list, name)) {
    g_mime_param_set_encoding_method(p, method);
    g_mime_param_set_charset(p, kCharset);
  }
}

GMimeObject* attachment_part(const std::string& path, int fd) {
  const std::string type = content_type_for(path);
  const size_t slash = type.find('/');
  GMimePart* part = g_mime_part_new_with_type(type.substr(0, slash).c_str(),
                                              type.substr(slash + 1).c_str());
  Ref<GMimeStream> file(g_mime_stream_fs_new(fd));  // owns fd from here
  Ref<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(file.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_ATTACHMENT);
  g_mime_part_set_filename(part, base_name(path).c_str());
  // filename*= (RFC 2231) for current readers, name="=?utf-8?...?=" beside it.
  set_param_method(g_mime_content_disposition_get_parameters(
                       g_mime_object_get_content_disposition(GMIME_OBJECT(part))),
                   "filename", GMIME_PARAM_ENCODING_METHOD_RFC2231);
  set_param_method(g_mime_content_type_get_parameters(
                       g_mime_object_get_content_type(GMIME_OBJECT(part))),
                   "name", GMIME_PARAM_ENCODING_METHOD_RFC2047);
  return GMIME_OBJECT(part);
}

int open_attachment(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    throw Failure(e == ENOENT || e == ENOTDIR ? code::kFileNotFound : code::kAccessDenied,
                  "The attachment \"" + path + "\" cannot be opened: " + std::strerror(e));
  }
  return fd;
}

GMimeObject* body(const MessageContent& c) {
  const bool text = !c.textBody.empty(), html = !c.htmlBody.empty();
  if (text && html) {
    GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
    Ref<GMimeObject> t(text_part("plain", c.textBody)), h(text_part("html", c.htmlBody));
    g_mime_multipart_add(alt, t.get());
    g_mime_multipart_add(alt, h.get());
    return GMIME_OBJECT(alt);
  }
  return html ? text_part("html", c.htmlBody) : text_part("plain", c.textBody);
}

GMimeMessage* build(const MessageContent& c, std::vector<int>& fds) {
  GMimeMessage* msg = g_mime_message_new(TRUE);
  GMimeObject* obj = GMIME_OBJECT(msg);
  add_mailbox(g_mime_message_get_from(msg), c.from);
  for (const Mailbox& m : c.to) add_mailbox(g_mime_message_get_to(msg), m);
  for (const Mailbox& m : c.cc) add_mailbox(g_mime_message_get_cc(msg), m);
  g_mime_message_set_subject(msg, one_line(c.subject).c_str(), kCharset);
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(msg, now);
  g_date_time_unref(now);
  const std::string domain = c.from.address.substr(c.from.address.rfind('@') + 1);
  char* id = g_mime_utils_generate_message_id(domain.c_str());
  g_mime_message_set_message_id(msg, id);
  g_free(id);
  g_mime_object_set_header(obj, "MIME-Version", "1.0", nullptr);
  if (c.dispositionNotification) {
    char* to = internet_address_list_to_string(g_mime_message_get_from(msg), nullptr, TRUE);
    g_mime_object_set_header(obj, "Disposition-Notification-To", to, kCharset);
    g_free(to);
  }
  Ref<GMimeObject> main(body(c));
  if (c.attachments.empty()) {
    g_mime_message_set_mime_part(msg, main.get());
    return msg;
  }
  Ref<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  g_mime_multipart_add(mixed.get(), main.get());
  for (size_t i = 0; i < c.attachments.size(); ++i) {
    Ref<GMimeObject> part(attachment_part(c.attachments[i], fds[i]));
    fds[i] = -1;
    g_mime_multipart_add(mixed.get(), part.get());
  }
  g_mime_message_set_mime_part(msg, GMIME_OBJECT(mixed.get()));
  return msg;
}

class MimeSource : public MessageSource {
 public:
  MimeSource(GMimeMessage* msg, std::string what) : msg_(msg), what_(std::move(what)) {
    options_ = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options_, GMIME_NEWLINE_FORMAT_DOS);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw Failure(code::kSendFailed, std::string("Cannot prepare the message: ") +
                                           std::strerror(errno));
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    fcntl(write_fd_, F_SETPIPE_SZ, 1 << 20);  // fewer switches; best effort
    producer_ = std::thread([this] { produce(); });
  }

  ~MimeSource() override {
    // An early end (the server gave up): closing our side stops the writer.
    ::close(read_fd_);
    if (producer_.joinable()) producer_.join();
    g_mime_format_options_free(options_);
  }

  size_t read(char* buf, size_t n) override {
    size_t got = 0;
    while (got < n && !ended_) {
      ssize_t r = ::read(read_fd_, buf + got, n - got);
      if (r > 0) {
        got += static_cast<size_t>(r);
      } else if (r == 0) {
        ended_ = true;
        producer_.join();
        if (!error_.empty()) throw Failure(code::kAccessDenied, error_);
      } else if (errno != EINTR) {
        throw Failure(code::kSendFailed, std::string("Cannot read the composed message: ") +
                                             std::strerror(errno));
      }
    }
    return got;
  }

 private:
  void produce() {
    // A reader that has gone away must not kill the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    Ref<GMimeStream> pipe(g_mime_stream_pipe_new(write_fd_));
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(pipe.get()), FALSE);
    Ref<GMimeStream> out(g_mime_stream_buffer_new(pipe.get(), GMIME_STREAM_BUFFER_BLOCK_WRITE));
    errno = 0;
    ssize_t n = g_mime_object_write_to_stream(GMIME_OBJECT(msg_.get()), options_, out.get());
    if (n >= 0) n = g_mime_stream_flush(out.get());
    if (n < 0) {
      const int e = errno;
      error_ = "Reading " + what_ + " failed while the message was being sent" +
               (e ? std::string(": ") + std::strerror(e) : std::string()) +
               "; the transfer was stopped before the end of the message, so nothing was delivered";
    }
    out.reset();
    pipe.reset();
    ::close(write_fd_);  // after error_ is set: the reader sees the end only then
  }

  Ref<GMimeMessage> msg_;
  std::string what_;
  GMimeFormatOptions* options_ = nullptr;
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool ended_ = false;
  std::string error_;
  std::thread producer_;
};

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
  init_gmime();
  std::vector<int> fds;
  try {
    for (const std::string& path : content.attachments) fds.push_back(open_attachment(path));
  } catch (...) {
    for (int fd : fds) ::close(fd);
    throw;
  }
  GMimeMessage* msg = build(content, fds);
  const std::string what = content.attachments.size() == 1
                               ? "the attachment \"" + content.attachments[0] + "\""
                               : std::string("an attachment");
  return std::make_unique<MimeSource>(msg, what);
}

}  // namespace vx::messaging

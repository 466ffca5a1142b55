/*
 * Exposes a message object through named properties and methods: a configuration reference, seven
 * text fields, a read-receipt flag, AddAttachment and Send. Property setters only store values.
 * Attachments are checked when they are added, and everything else is checked in send. send turns
 * the committed configuration into SmtpSettings, parses the sender and recipient lists, builds a
 * deduplicated envelope, composes the content and hands it all to the transport given at
 * construction. Bad call arguments raise CallError, and every other problem raises Failure with a
 * code and a sentence.
 */
#include "message.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "addresses.h"
#include "composer.h"
#include "platform/text.h"
#include "platform/text_posix.h"

namespace vx::messaging {
namespace {

// A configured number as a whole number, or nothing when it is not one.
std::optional<long> whole_number(const Variant& v) {
  switch (v.vt) {
    case VarType::I4: return v.lVal;
    case VarType::I8: return static_cast<long>(v.llVal);
    // Only finite doubles with no fraction and a size under 1e9 count. For example, 25.0 gives 25,
    // while 25.5 and 1e10 give nothing.
    case VarType::R8:
      if (std::isfinite(v.dblVal) && v.dblVal == std::floor(v.dblVal) && std::fabs(v.dblVal) < 1e9)
        return static_cast<long>(v.dblVal);
      return std::nullopt;
    case VarType::Bool: return v.boolVal ? 1 : 0;
    case VarType::Bstr: {
      const std::string s = to_utf8(v.bstrVal);
      char* end = nullptr;
      errno = 0;
      // The whole text must be a base-10 number: "25" gives 25, but "25x" and "" give nothing.
      // errno catches values too large for long.
      long n = std::strtol(s.c_str(), &end, 10);
      if (s.empty() || *end != '\0' || errno) return std::nullopt;
      return n;
    }
    default: return std::nullopt;
  }
}

[[noreturn]] void bad_setting(const std::string& field, const std::string& why) {
  throw Failure(code::kNoConfiguration, "The configuration field \"" + field + "\" " + why);
}

std::vector<Mailbox> recipients(const std::string& list, const char* field) {
  try {
    return parse_address_list(list);
  } catch (const BadAddress& e) {
    throw Failure(code::kRecipientsRejected,
                  std::string("The ") + field + " list is not valid: the element " + e.what() +
                      "; nothing was sent");
  }
}

}  // namespace

Message::Message(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {
  // Of the two setters, the first takes plain values and accepts only empty or null, which clears
  // the configuration. The second takes only object values: a null object clears it, and an object
  // that is not a Configuration is a type mismatch.
  property(
      u"Configuration",
      [this] { return configuration_ ? Variant::dispatch(configuration_) : Variant(); },
      [this](const Variant& v) {
        // The empty value is accepted and leaves the message without one.
        if (v.vt != VarType::Empty && v.vt != VarType::Null) throw CallError{DISP_E_TYPEMISMATCH_};
        configuration_.reset();
      },
      [this](const Variant& v) {
        if (v.vt != VarType::Dispatch) throw CallError{DISP_E_TYPEMISMATCH_};
        auto cfg = std::dynamic_pointer_cast<Configuration>(v.pdispVal);
        if (v.pdispVal && !cfg) throw CallError{DISP_E_TYPEMISMATCH_};
        configuration_ = std::move(cfg);
      });
  const std::pair<const char16_t*, std::string*> texts[] = {
      {u"From", &from_},       {u"To", &to_},           {u"CC", &cc_},
      {u"BCC", &bcc_},         {u"Subject", &subject_}, {u"TextBody", &textBody_},
      {u"HTMLBody", &htmlBody_}};
  for (const auto& [name, field] : texts) {
    // Each getter and setter captures a pointer to its own member of this message. The stored
    // UTF-8 is converted to UTF-16 when read.
    std::string* f = field;  // read back as assigned
    property(
        name, [f] { return Variant::bstr(to_u16(*f)); },
        [f](const Variant& v) { *f = text_of(v); });
  }
  property(
      u"MDNRequested", [this] { return Variant::boolean(mdnRequested_); },
      [this](const Variant& v) { mdnRequested_ = bool_of(v); });
  method(u"AddAttachment", [this](const std::vector<Variant>& args) {
    // Up to three arguments are accepted, but only the first, the path, is used.
    if (args.empty() || args.size() > 3) throw CallError{DISP_E_BADPARAMCOUNT_};
    add_attachment(text_of(args[0]));
    return Variant();
  });
  method(u"Send", [this](const std::vector<Variant>& args) {
    if (!args.empty()) throw CallError{DISP_E_BADPARAMCOUNT_};
    send();
    return Variant();
  });
}

// The file is checked now, so a bad path fails at AddAttachment rather than at Send. A missing
// file or directory maps to FileNotFound, and any other stat error maps to AccessDenied. The path
// is stored as given, not in its file-system spelling.
void Message::add_attachment(const std::string& path) {
  struct stat st {};
  if (path.empty()) throw Failure(code::kFileNotFound, "No attachment file is named");
  const std::string name = file_name_bytes(path);  // as the file system spells it
  if (::stat(name.c_str(), &st) != 0) {
    const int e = errno;
    throw Failure(e == ENOENT || e == ENOTDIR ? code::kFileNotFound : code::kAccessDenied,
                  "The attachment \"" + path + "\" cannot be used: " + std::strerror(e));
  }
  if (S_ISDIR(st.st_mode))
    throw Failure(code::kAccessDenied, "The attachment \"" + path + "\" is a folder, not a file");
  if (!S_ISREG(st.st_mode))
    throw Failure(code::kAccessDenied, "The attachment \"" + path + "\" is not a regular file");
  if (::access(name.c_str(), R_OK) != 0)
    throw Failure(code::kAccessDenied, "The attachment \"" + path + "\" cannot be read: " +
                                           std::strerror(errno));
  attachments_.push_back(path);
}

// A field that is absent keeps the SmtpSettings default. A field that is present but unusable
// fails with NoConfiguration and names the field.
SmtpSettings Message::settings() const {
  if (!configuration_)
    throw Failure(code::kNoConfiguration, "The message has no configuration to send with");
  const FieldStore& cfg = configuration_->store();
  if (!cfg.committed())
    throw Failure(code::kNoConfiguration,
                  "The configuration was never committed with Fields.Update, so there are no "
                  "sending settings in force");
  auto field = [&](const char* name) { return cfg.setting(name); };
  // Because whole_number accepts them, 2.0 and "2" pass just as 2 does.
  if (auto using_ = field("sendusing"); using_ && whole_number(*using_) != 2L)
    bad_setting("sendusing", "must be 2 (send through an SMTP server)");
  SmtpSettings s;
  if (auto v = field("smtpserver")) {
    if (v->vt != VarType::Bstr && v->vt != VarType::Empty) bad_setting("smtpserver", "is not a text");
    s.server = v->vt == VarType::Bstr ? to_utf8(v->bstrVal) : "";
  }
  if (auto v = field("smtpserverport")) {
    auto port = whole_number(*v);
    // A port of 0 passes here.
    if (!port || *port < 0 || *port > 65535) bad_setting("smtpserverport", "is not a port number");
    s.port = *port;
  }
  if (auto v = field("smtpusessl")) {
    if (v->vt == VarType::Bool) s.tls = v->boolVal;
    else if (auto n = whole_number(*v)) s.tls = *n != 0;
    else if (v->vt == VarType::R8) s.tls = v->dblVal != 0;
    else bad_setting("smtpusessl", "is neither a number nor true or false");
  }
  if (auto v = field("smtpauthenticate")) {
    auto n = whole_number(*v);
    // Any value that is not a whole number, such as "yes", turns authentication off rather than
    // failing.
    s.authenticate = n && *n != 0;
  }
  // The user and password are taken only when they are text. Other types leave them empty without
  // an error.
  if (auto v = field("sendusername"); v && v->vt == VarType::Bstr) s.user = to_utf8(v->bstrVal);
  if (auto v = field("sendpassword"); v && v->vt == VarType::Bstr) s.password = to_utf8(v->bstrVal);
  if (auto v = field("smtpconnectiontimeout")) {
    auto n = whole_number(*v);
    // Zero and negative values are rejected, as is text like "30s".
    if (!n || *n <= 0) bad_setting("smtpconnectiontimeout", "is not a number of seconds");
    s.timeoutSeconds = *n;
  }
  return s;
}

void Message::send() {
  // Settings are read first, so a missing or uncommitted configuration is reported before any
  // address error.
  const SmtpSettings s = settings();
  MessageContent c;
  std::vector<Mailbox> from;
  try {
    from = parse_sender(from_);
  } catch (const BadAddress& e) {
    throw Failure(code::kSenderRejected,
                  std::string("The sender is not valid: the element ") + e.what() + "; nothing was sent");
  }
  if (from.empty()) throw Failure(code::kNoSender, "The message has no sender (From is empty)");
  if (from.size() > 1)
    throw Failure(code::kSenderRejected, "The message names more than one sender in From");
  c.from = from[0];
  c.to = recipients(to_, "To");
  c.cc = recipients(cc_, "CC");
  // BCC addresses go only into the envelope; the composed content is given no BCC list.
  const std::vector<Mailbox> bcc = recipients(bcc_, "BCC");

  Envelope envelope;
  envelope.from = c.from.address;
  std::unordered_set<std::string> seen;
  // Lists are walked in the order To, CC, then BCC, keeping the first occurrence. For example, an
  // address in both To and BCC yields a single envelope recipient.
  for (const std::vector<Mailbox>* list : std::initializer_list<const std::vector<Mailbox>*>{&c.to, &c.cc, &bcc}) {
    for (const Mailbox& m : *list)
      if (seen.insert(envelope_key(m.address)).second) envelope.recipients.push_back(m.address);
  }
  if (envelope.recipients.empty())
    throw Failure(code::kNoRecipient, "The message has no recipient (To, CC and BCC are empty)");

  c.subject = subject_;
  c.textBody = textBody_;
  c.htmlBody = htmlBody_;
  c.dispositionNotification = mdnRequested_;
  c.attachments = attachments_;
  // Nothing reaches the transport unless every address parsed and at least one recipient remains.
  std::unique_ptr<MessageSource> source = compose(c);
  transport_->send(s, envelope, *source);
}

std::shared_ptr<Dispatch> make_message() {
  return std::make_shared<Message>(make_smtp_transport());
}

}  // namespace vx::messaging

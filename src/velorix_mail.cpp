// velorix_mail: sends one e-mail message per run.
//
// MAIN takes 21 positional arguments, fills the messaging component's SMTP
// configuration, composes the message in variant A (with CC and BCC) or
// variant B (without), sends it, leaves a marker file after a good send and
// reports a failure only when argument 13 asks for it.
//
//  1 CC list           8 subject           15 SMTP server
//  2 BCC list          9 text body         16 SMTP port
//  3 body switch      10 inquiry address   17 SSL value
//  4 variant switch   11 HTML body         18 SMTP password
//  5 sender name A    12 attachment path   19 sender name B
//  6 sender address   13 report switch     20 marker prefix
//  7 To list          14 window switch     21 marker suffix
#include "velorix_mail.h"

#include "platform/runtime.h"

using vx::Args;
using vx::ErrorObject;
using vx::Value;

namespace {

const char* const kSmtpServer = "http://schemas.microsoft.com/cdo/configuration/smtpserver";
const char* const kSmtpServerPort = "http://schemas.microsoft.com/cdo/configuration/smtpserverport";
const char* const kSendUsing = "http://schemas.microsoft.com/cdo/configuration/sendusing";
const char* const kSmtpAuthenticate = "http://schemas.microsoft.com/cdo/configuration/smtpauthenticate";
const char* const kSmtpUseSsl = "http://schemas.microsoft.com/cdo/configuration/smtpusessl";
const char* const kSendUserName = "http://schemas.microsoft.com/cdo/configuration/sendusername";
const char* const kSendPassword = "http://schemas.microsoft.com/cdo/configuration/sendpassword";
const char* const kSmtpConnectionTimeout =
    "http://schemas.microsoft.com/cdo/configuration/smtpconnectiontimeout";

const char* const kCrLf = "\r\n";
const char* const kNotSent = "No se ha enviado el correo : ";

Value T(const char* s) { return Value::text(s); }

// Joins pieces left to right; the first absent piece raises the join error.
template <class... Rest>
Value join(Value first, const Rest&... rest) {
  ((first = vx::JOIN(first, rest)), ...);
  return first;
}

enum class Phase { Configuration, Message };

// Configuration phase: the SMTP fields of "CDO.Configuration".
void configure(const Args& a, Value& oCfg) {
  oCfg = vx::CREATEOBJECT(T("CDO.Configuration"));
  Value fields = vx::send(oCfg, "FIELDS");
  // The field object is fetched before its value is worked out.
  auto set = [&](const char* name, auto value) {
    Value item = vx::send(fields, "ITEM", {T(name)});
    vx::send(item, "_VALUE", {value()});
  };
  set(kSmtpServer, [&] { return a[15]; });
  set(kSmtpServerPort, [&] { return vx::VAL(a[16]); });
  set(kSendUsing, [] { return Value::int32(2); });
  set(kSmtpAuthenticate, [] { return Value::logical(true); });
  set(kSmtpUseSsl, [&] { return vx::VAL(a[17]); });
  set(kSendUserName, [&] { return vx::ALLTRIM(a[6]); });
  set(kSendPassword, [&] { return vx::ALLTRIM(a[18]); });
  set(kSmtpConnectionTimeout, [] { return Value::int32(60); });
  vx::send(fields, "UPDATE");
}

// The body step of both variants: plain text with its footer, or HTML.
void assign_body(const Value& msg, const Args& a) {
  if (vx::EMPTY(a[3])) {
    Value body = join(a[9], T(kCrLf), T("* Ver Documento anexo "), T(kCrLf),
                      T("* Para consultas dirigirse al e-mail : "));
    body = vx::JOIN(body, vx::ALLTRIM(a[10]));
    vx::send(msg, "_TEXTBODY", {body});
  } else {
    vx::send(msg, "_HTMLBODY", {a[11]});
  }
}

// Message phase up to the send.
void compose_and_send(const Args& a, const Value& oCfg, Value& oMsg) {
  oMsg = vx::CREATEOBJECT(T("CDO.Message"));
  const bool variantA =
      vx::EMPTY(a[4]) && !vx::EMPTY(a[1]) && vx::LEN(vx::ALLTRIM(a[1])) > 15;
  {
    Value msg = oMsg;  // held while the properties are assigned
    vx::send(msg, "_CONFIGURATION", {oCfg});
    if (variantA) {
      Value name = vx::ALLTRIM(a[5]);
      vx::send(msg, "_FROM", {join(T("\""), name, T("\""), T("<"), a[6], T(">"))});
      vx::send(msg, "_TO", {a[7]});
      vx::send(msg, "_CC", {a[1]});
      Value bcc = !vx::EMPTY(a[2]) && vx::LEN(vx::ALLTRIM(a[2])) > 15 ? a[2] : Value();
      vx::send(msg, "_BCC", {bcc});
      vx::send(msg, "_SUBJECT", {a[8]});
    } else {
      vx::send(msg, "_FROM", {join(T("\""), a[19], T("\""), T("<"), a[6], T(">"))});
      vx::send(msg, "_TO", {a[7]});
      vx::send(msg, "_SUBJECT", {a[8]});
    }
    vx::send(msg, "_MDNREQUESTED", {Value::logical(false)});
    assign_body(msg, a);
    if (!vx::EMPTY(a[12])) vx::send(msg, "ADDATTACHMENT", {a[12]});
  }
  vx::send(oMsg, "SEND");
}

// A marker text that would name another folder is refused like a name the
// file system refuses.
bool names_another_folder(const std::string& s) {
  return s.find('\\') != std::string::npos || s.find('/') != std::string::npos;
}

// The marker file after a good send: <drive>:\TEMP\MAIL\<prefix>_<suffix>.TXT
// holding "<prefix>_<suffix>". An absent suffix counts as the empty text:
// the message has gone out, and nothing after the send may say otherwise.
void write_marker(const Args& a, Value& cPath) {
  if (vx::EMPTY(a[20])) return;
  vx::MAKEDIR(vx::DISKNAME() + ":\\TEMP");
  vx::MAKEDIR(vx::DISKNAME() + ":\\TEMP\\MAIL");
  auto suffix = [&] { return a[21].absent() ? T("") : vx::ALLTRIM(a[21]); };
  cPath = join(Value::text(vx::DISKNAME()), T(":\\TEMP\\MAIL\\"), a[20], T("_"), suffix(),
               T(".TXT"));
  Value text = join(a[20], T("_"), suffix());
  if (names_another_folder(text.str())) return;
  vx::FERASE(cPath.str());
  vx::HB_MEMOWRIT(cPath.str(), text.str());
}

// The failure report of a phase, in the window or the box that argument 14
// chooses. Its first join meets argument 7.
void report(const Args& a, const ErrorObject& e, Phase phase) {
  if (vx::EXACT(a[14], "S")) {
    Value text = join(T(kNotSent), a[7], T(";"), T(kCrLf),
                      T(phase == Phase::Configuration ? "Message 1 : " : "Message 2 : "),
                      Value::text(e.description));
    vx::MSGWAIT(text.str(), "Velorix - Mensajes", 3);
    return;
  }
  const Value brk = T(phase == Phase::Message ? kCrLf : "");
  Value text = join(T(kNotSent), a[7], T(";"), brk);
  text = join(text, T("Error: "), Value::text(vx::TRANSFORM(Value::int32(e.genCode))), T(";"), brk);
  text = join(text, T("SubC: "), Value::text(vx::TRANSFORM(Value::int32(e.subCode))), T(";"), brk);
  text = join(text, T("OSCode: "), Value::text(vx::TRANSFORM(Value::int32(e.osCode))), T(";"), brk);
  text = join(text, T("SubSystem: "), Value::text(vx::TRANSFORM(Value::text(e.subSystem))), T(";"),
              brk);
  text = join(text, T("Message: "), Value::text(e.description));
  vx::MSGINFO(text.str());
}

}  // namespace

Value MAIN(const Args& a) {
  Value oMsg, oErr, oCfg, cPath;
  vx::Frame frame("MAIN", a,
                  {{"message object", &oMsg}, {"error object", &oErr},
                   {"configuration object", &oCfg}, {"marker path", &cPath}},
                  18);
  cPath = T("");

  if (auto e = vx::guarded([&] { configure(a, oCfg); })) {
    oErr = Value::error(e);
    if (vx::EXACT(a[13], "S")) report(a, *e, Phase::Configuration);
  }
  oErr = Value();

  if (auto e = vx::guarded([&] {
        compose_and_send(a, oCfg, oMsg);
        write_marker(a, cPath);
      })) {
    oErr = Value::error(e);
    if (vx::EXACT(a[13], "S")) report(a, *e, Phase::Message);
  }
  return Value();
}

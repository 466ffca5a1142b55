// "CDO.Message": sender, recipients, subject, bodies and attachments, and
// Send, which composes the message and hands it to the SMTP transport.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "automation_object.h"
#include "configuration.h"
#include "transport.h"

namespace vx::messaging {

class Message : public AutomationObject {
 public:
  explicit Message(std::shared_ptr<Transport> transport);

 private:
  void add_attachment(const std::string& path);
  void send();
  SmtpSettings settings() const;

  std::shared_ptr<Transport> transport_;
  std::shared_ptr<Configuration> configuration_;
  std::string from_, to_, cc_, bcc_, subject_, textBody_, htmlBody_;
  bool mdnRequested_ = false;
  std::vector<std::string> attachments_;
};

// The registry's maker: a message that sends through libcurl.
std::shared_ptr<Dispatch> make_message();

}  // namespace vx::messaging

#pragma once

#include <optional>
#include <string>
#include <vector>

// What the ticket composer hands to the helpdesk client. Every field may be absent;
// `description_` is the HTML body (sent as "description"), `logPath` the file to attach (absent:
// no attachment). `cc_emails` is carried but never sent.
struct FDTicketCreatEntity {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> subject;
  std::optional<std::string> description_;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> cc_emails;
  std::optional<std::string> logPath;
};

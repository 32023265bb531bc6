#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// One entry of a ticket's conversation (a reply, a note or an agent's answer). `user_id` is the
// author, compared with the ticket's requester; `body` is HTML. The display size is not from
// JSON: the conversation screen sets it after measuring `body`. A value type.
struct FDConversation {
  std::optional<nlohmann::json> attachments;
  std::optional<nlohmann::json> bcc_emails;
  std::optional<std::string> body;
  std::optional<std::string> body_text;
  std::optional<int64_t> category;
  std::optional<nlohmann::json> cc_emails;
  std::optional<std::string> created_at;
  std::optional<std::string> email_failure_count;
  std::optional<std::string> from_email;
  std::optional<int64_t> id;
  std::optional<int64_t> incoming;
  std::optional<std::string> outgoing_failures;
  std::optional<int64_t> source;
  std::optional<std::string> source_additional_info;
  std::optional<std::string> support_email;
  std::optional<int64_t> ticket_id;
  std::optional<nlohmann::json> to_emails;
  std::optional<std::string> updated_at;
  std::optional<int64_t> user_id;
  double fd_text_display_width = 0;
  double fd_text_display_height = 0;

  // Absent only when `json` is not an object; each field reads the key of its own name.
  static std::optional<FDConversation> fromJson(const nlohmann::json& json);
};

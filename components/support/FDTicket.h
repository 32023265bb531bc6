#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// One helpdesk ticket as the helpdesk's REST API returns it. `id` is the ticket number as decimal
// text, ready for the ticket URLs; `status` is 2 open, 3 pending, 4 resolved, else closed.
// `idField` has no key in the helpdesk's answers and stays empty. A value type.
struct FDTicket {
  std::optional<std::string> id;
  std::optional<std::string> associated_tickets_count;
  std::optional<std::string> association_type;
  std::optional<nlohmann::json> cc_emails;
  std::optional<std::string> company_id;
  std::optional<std::string> created_at;
  std::optional<nlohmann::json> custom_fields;
  std::optional<std::string> due_by;
  std::optional<int64_t> email_config_id;
  std::optional<std::string> fr_due_by;
  std::optional<int64_t> fr_escalated;
  std::optional<nlohmann::json> fwd_emails;
  std::optional<int64_t> group_id;
  std::optional<int64_t> idField;
  std::optional<int64_t> is_escalated;
  std::optional<int64_t> priority;
  std::optional<std::string> product_id;
  std::optional<nlohmann::json> reply_cc_emails;
  std::optional<int64_t> requester_id;
  std::optional<std::string> responder_id;
  std::optional<int64_t> source;
  std::optional<int64_t> spam;
  std::optional<int64_t> status;
  std::optional<std::string> subject;
  std::optional<nlohmann::json> tags;
  std::optional<nlohmann::json> ticket_cc_emails;
  std::optional<nlohmann::json> to_emails;
  std::optional<std::string> type;
  std::optional<std::string> updated_at;

  // Absent only when `json` is not an object; each field reads the key of its own name.
  static std::optional<FDTicket> fromJson(const nlohmann::json& json);
};

/*
 * Turns one JSON object into a conversation record, using a different reader for each kind of
 * value: list, text or whole number.
 */
#include "components/support/FDConversation.h"

#include "components/support/FDJsonFields.h"

std::optional<FDConversation> FDConversation::fromJson(const nlohmann::json& json) {
  // A null value, an array or a bare string stops here, so a caller has to check the result before
  // it uses the record.
  if (!json.is_object()) return std::nullopt;
  FDConversation record;
  record.attachments = fdjson::list(json, "attachments");
  record.bcc_emails = fdjson::list(json, "bcc_emails");
  record.body = fdjson::text(json, "body");
  record.body_text = fdjson::text(json, "body_text");
  record.category = fdjson::number(json, "category");
  record.cc_emails = fdjson::list(json, "cc_emails");
  record.created_at = fdjson::text(json, "created_at");
  record.email_failure_count = fdjson::text(json, "email_failure_count");
  record.from_email = fdjson::text(json, "from_email");
  record.id = fdjson::number(json, "id");
  record.incoming = fdjson::number(json, "incoming");
  record.outgoing_failures = fdjson::text(json, "outgoing_failures");
  record.source = fdjson::number(json, "source");
  record.source_additional_info = fdjson::text(json, "source_additional_info");
  record.support_email = fdjson::text(json, "support_email");
  record.ticket_id = fdjson::number(json, "ticket_id");
  record.to_emails = fdjson::list(json, "to_emails");
  record.updated_at = fdjson::text(json, "updated_at");
  record.user_id = fdjson::number(json, "user_id");
  // Both display sizes are still 0 here; a record has to be measured before a table row can take
  // its size from them.
  return record;
}

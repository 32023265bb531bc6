/*
 * Builds a ticket value from one JSON object of a helpdesk answer, reading each key through the
 * fdjson helper that fits the member's type: text, number, list or object.
 */
#include "components/support/FDTicket.h"

#include "components/support/FDJsonFields.h"

// The record starts with all members empty and is filled key by key, so idField, which is not read
// here, stays absent. Nothing here checks which fields came back, so a caller has to handle an
// absent id, subject or status itself.
std::optional<FDTicket> FDTicket::fromJson(const nlohmann::json& json) {
  // The one case that gives no ticket. A caller walking an array can skip such an element: [{"id":
  // 7}, null] yields one ticket, not two.
  if (!json.is_object()) return std::nullopt;
  FDTicket record;
  // Read as text, unlike requester_id or group_id, because the list screen hands it on as the
  // conversation's string ticketID.
  record.id = fdjson::text(json, "id");
  record.associated_tickets_count = fdjson::text(json, "associated_tickets_count");
  record.association_type = fdjson::text(json, "association_type");
  record.cc_emails = fdjson::list(json, "cc_emails");
  record.company_id = fdjson::text(json, "company_id");
  record.created_at = fdjson::text(json, "created_at");
  record.custom_fields = fdjson::object(json, "custom_fields");
  record.due_by = fdjson::text(json, "due_by");
  record.email_config_id = fdjson::number(json, "email_config_id");
  record.fr_due_by = fdjson::text(json, "fr_due_by");
  record.fr_escalated = fdjson::number(json, "fr_escalated");
  record.fwd_emails = fdjson::list(json, "fwd_emails");
  record.group_id = fdjson::number(json, "group_id");
  record.is_escalated = fdjson::number(json, "is_escalated");
  record.priority = fdjson::number(json, "priority");
  record.product_id = fdjson::text(json, "product_id");
  record.reply_cc_emails = fdjson::list(json, "reply_cc_emails");
  record.requester_id = fdjson::number(json, "requester_id");
  record.responder_id = fdjson::text(json, "responder_id");
  record.source = fdjson::number(json, "source");
  record.spam = fdjson::number(json, "spam");
  record.status = fdjson::number(json, "status");
  record.subject = fdjson::text(json, "subject");
  record.tags = fdjson::list(json, "tags");
  record.ticket_cc_emails = fdjson::list(json, "ticket_cc_emails");
  record.to_emails = fdjson::list(json, "to_emails");
  record.type = fdjson::text(json, "type");
  record.updated_at = fdjson::text(json, "updated_at");
  return record;
}

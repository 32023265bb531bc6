/*
 * Checks how FDTicket and FDConversation are built from parsed JSON. A field of an unexpected type
 * is left unset without rejecting the record, while a value that is no object gives no record at
 * all.
 */
#include "components/support/FDConversation.h"
#include "components/support/FDTicket.h"

#include <gtest/gtest.h>

namespace {

// Conversions go one way for each field: numeric ids become strings, so 77 reads as "77", and
// booleans become 0 or 1. The string given for cc_emails and the null responder leave their fields
// unset, and a key named idField is not read as a field.
TEST(FDRecordsTest, TicketFieldsReadTheirOwnKeysLeniently) {
  auto ticket = FDTicket::fromJson(nlohmann::json::parse(R"({
      "id": 9007199254740993, "status": 2, "subject": "Crash", "group_id": 2043001283548,
      "company_id": 77, "responder_id": null, "spam": false, "fr_escalated": true,
      "priority": 1.5, "tags": ["IOS", "BMA"], "custom_fields": {"cf_version": "Mobile Apps"},
      "cc_emails": "not a list", "idField": 5, "unknown": 1})"));
  // Stops the test here, since reading through an empty optional would be undefined.
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->id, "9007199254740993") << "a 64-bit id keeps every digit";
  EXPECT_EQ(ticket->status, 2);
  EXPECT_EQ(ticket->subject, "Crash");
  EXPECT_EQ(ticket->group_id, 2043001283548);
  EXPECT_EQ(ticket->company_id, "77");
  EXPECT_EQ(ticket->responder_id, std::nullopt);
  EXPECT_EQ(ticket->spam, 0);
  EXPECT_EQ(ticket->fr_escalated, 1);
  EXPECT_EQ(ticket->priority, std::nullopt) << "a fraction is not rounded into a number field";
  EXPECT_EQ(ticket->tags, nlohmann::json::parse(R"(["IOS","BMA"])"));
  EXPECT_EQ(ticket->custom_fields, nlohmann::json::parse(R"({"cf_version":"Mobile Apps"})"));
  EXPECT_EQ(ticket->cc_emails, std::nullopt);
  EXPECT_EQ(ticket->idField, std::nullopt);
  EXPECT_EQ(ticket->updated_at, std::nullopt);
}

TEST(FDRecordsTest, OnlyObjectsBecomeRecords) {
  auto array = nlohmann::json::parse(R"([{"id": 42}, 17, "x", null, {"subject": "No id"}])");
  std::vector<FDTicket> tickets;
  for (const auto& element : array) {
    if (auto ticket = FDTicket::fromJson(element)) tickets.push_back(*ticket);
  }
  // Of the five elements, the number, the string and the null are skipped. The object without an
  // id still counts, with its id unset.
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[0].id, "42");
  EXPECT_EQ(tickets[0].subject, std::nullopt);
  EXPECT_EQ(tickets[1].id, std::nullopt);
}

TEST(FDRecordsTest, ConversationKeepsIdsAndLeavesDisplaySizeToTheScreen) {
  auto entry = FDConversation::fromJson(nlohmann::json::parse(R"({
      "id": 2043012345678901, "user_id": 2043000000000001, "ticket_id": 42, "incoming": true,
      "body": "<div>Hi</div>", "attachments": [], "fd_text_display_width": 300})"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, 2043012345678901);
  EXPECT_EQ(entry->user_id, 2043000000000001);
  EXPECT_EQ(entry->incoming, 1);
  EXPECT_EQ(entry->body, "<div>Hi</div>");
  EXPECT_EQ(entry->attachments, nlohmann::json::array());
  // The JSON offers 300, yet the field keeps 0 because it is not read from the answer.
  EXPECT_EQ(entry->fd_text_display_width, 0);
  EXPECT_FALSE(FDConversation::fromJson(nlohmann::json::array()));
}

}  // namespace

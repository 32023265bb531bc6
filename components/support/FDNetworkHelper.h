#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "components/support/FDTicketCreatEntity.h"

// The client of the hosted helpdesk's REST API (version 2): tickets, their conversations, replies
// and notes, ticket creation with the log file attached, and the error report that a refused
// ticket sends to the maker's own service. Stateless: every request stands alone.
//
// The helpdesk's base URL and key and the error-report URL come from the service configuration
// ("helpdesk.baseURL", "helpdesk.apiKey", "helpdesk.errorReportURL"); they are never logged.
//
// Thread contract: call from any thread; every completion runs on the main queue exactly once.
class FDNetworkHelper {
 public:
  // Why a request failed. `statusCode` is the helpdesk's HTTP status when it answered (0 when it
  // did not, or when the answer was not JSON).
  struct Error {
    int statusCode = 0;
    std::string description;
  };

  // The decoded JSON answer (an object or an array; null for an empty 2xx answer) and no error
  // text, or no answer and the failure's description.
  using CompletionBlock = std::function<void(std::optional<nlohmann::json> response, std::optional<std::string> error)>;
  using RawCompletion = std::function<void(std::optional<nlohmann::json> response, std::optional<Error> error)>;

  static constexpr int64_t kGroupId = 2043001283548;
  static constexpr const char* kPassword = "X";
  // Ticket lists and conversations of a long-running ticket stay far below this.
  static constexpr size_t kMaxAnswerBytes = 8 << 20;

  // GET /api/v2/tickets with `parameters` (an object) as the query; the answer keeps only the
  // tickets created from this installation.
  static void listAllTickets(const nlohmann::json& parameters, CompletionBlock completion);
  // POST /api/v2/tickets: JSON without a log path, multipart with the log as "attachments[]".
  // A 400 answer also sends the error report. A created ticket's id is remembered locally.
  static void createTicket(const FDTicketCreatEntity& entity, CompletionBlock completion);
  static void viewTicket(const std::string& ticketId, CompletionBlock completion);
  static void viewConverSations(const std::string& ticketId, CompletionBlock completion);
  static void reply(const std::string& ticketId, const std::string& content, CompletionBlock completion);
  static void updateTicket(const std::string& ticketId, CompletionBlock completion);
  static void createNote(const std::string& ticketId, const std::string& content, int64_t userId,
                         CompletionBlock completion);

  // True exactly when the helpdesk answered with HTTP 400.
  static bool shouldReportError(const std::optional<Error>& error);
  // Posts the fixed report to the error-report URL when the entity has both an e-mail address and
  // tags; nothing waits for it, its outcome goes to standard output.
  static void reportErrorWithTicketEntity(const FDTicketCreatEntity& entity);

  // The requests underneath, with the helpdesk's Basic authentication. `parameters` is a JSON
  // object (or null): the query of a GET, the JSON body of a POST or PUT, the form fields of a
  // multipart POST, whose file is read whole and sent as "attachments[]" with type text/plain.
  static void GET(const std::string& url, const nlohmann::json& parameters, RawCompletion completion);
  static void POST(const std::string& url, const nlohmann::json& parameters, RawCompletion completion);
  static void PUT(const std::string& url, const nlohmann::json& parameters, RawCompletion completion);
  static void POST(const std::string& url, const nlohmann::json& parameters, const std::string& filePath,
                   RawCompletion completion);

  // "tags" -> "tags[]" per element, "custom_fields" -> "custom_fields[key]", numbers and booleans
  // as text: how the helpdesk reads arrays and objects in form data.
  static std::vector<std::pair<std::string, std::string>> formFields(const nlohmann::json& parameters);
};

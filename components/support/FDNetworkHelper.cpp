/*
 * Builds authenticated requests to the helpdesk, sends them through the shared HTTP client and
 * hands the decoded answer to the caller on the main queue. The ticket calls fill in a path and
 * parameters and pass through GET, POST or PUT, which meet in sendJson; a ticket with a log goes
 * through the multipart POST instead. Answers end in finish, and failures found before sending end
 * in failLater. Creating a ticket also stores its id in FDLocalTickets, which listAllTickets later
 * filters by.
 */
#include "components/support/FDNetworkHelper.h"

#include "components/KeloAccount/KeloConsole.h"
#include "components/support/FDJsonFields.h"
#include "components/support/FDLocalTickets.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/net/FormEncoding.h"
#include "platform/net/HttpClient.h"
#include "platform/net/MultipartForm.h"

#include <fstream>
#include <iterator>

namespace {

using Error = FDNetworkHelper::Error;

std::optional<std::string> config(const char* key) {
  auto value = foundation::ServiceConfiguration::shared().value(key);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Trailing slashes are cut because the paths appended later start with one: "base//" becomes
// "base", and "/api/v2/tickets" then follows with a single slash.
std::string baseUrl() {
  std::string url = config("helpdesk.baseURL").value_or("");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Fills an id into a path: "/api/v2/tickets/{id}/notes" with id 42 ends in
// "/api/v2/tickets/42/notes".
std::string ticketUrl(const std::string& pathTemplate, const std::string& ticketId) {
  std::string url = baseUrl() + pathTemplate;
  foundation::replaceAll(url, "{id}", ticketId);
  return url;
}

// A string gives its bare characters, since dump would put quotes around it; true gives "true" and
// 42 gives "42".
std::string valueText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Walks nested values depth first and adds one pair per scalar. The name grows with each level:
// {"a": {"b": [1, 2]}} gives "a[b][]" twice, with 1 and then 2. Null adds nothing, and neither
// does an empty array or object, so such a field is absent from the form.
void flatten(const std::string& name, const nlohmann::json& value, std::vector<std::pair<std::string, std::string>>& out) {
  if (value.is_null()) return;
  if (value.is_array()) {
    for (const auto& element : value) flatten(name + "[]", element, out);
  } else if (value.is_object()) {
    for (const auto& [key, element] : value.items()) flatten(name + "[" + key + "]", element, out);
  } else {
    out.emplace_back(name, valueText(value));
  }
}

std::string describe(const net::HttpResponse& response) {
  // Without an HTTP answer there is no status to show, so the client's own error message is used
  // if there is one. A 404 with the phrase "Not Found" reads "Request failed: Not Found (404)".
  if (!response.hasAnswer()) return response.error ? response.error->message : "No answer from the helpdesk.";
  return "Request failed: " + response.reasonPhrase().value_or("unknown status") + " (" +
         std::to_string(response.statusCode) + ")";
}

// Runs on the HTTP client's thread: decodes there, then hands the owned result to the main queue.
void finish(const net::HttpResponse& response, bool decodeJson, FDNetworkHelper::RawCompletion completion) {
  std::optional<nlohmann::json> body;
  std::optional<Error> error;
  if (!response.isSuccess()) {
    error = Error{response.hasAnswer() ? response.statusCode : 0, describe(response)};
  } else if (decodeJson && !response.body.empty()) {
    // The last argument turns parse exceptions off; bad input comes back as a discarded value and
    // becomes an error below.
    nlohmann::json json = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
    if (json.is_discarded()) {
      error = Error{0, "The helpdesk's answer is not JSON."};
    } else {
      body = std::move(json);
    }
  } else {
    // An empty body, or one that is not to be decoded, succeeds with a JSON null. That is a
    // present optional and differs from the nullopt of a failure.
    body = nlohmann::json();
  }
  // The task owns everything it uses, as the locals here are gone when the main queue runs it;
  // mutable lets it move the body and error on to the completion.
  dispatch::main().async([completion = std::move(completion), body = std::move(body), error = std::move(error)]() mutable {
    completion(std::move(body), std::move(error));
  });
}

// Reports a failure found before sending. It is queued on the main queue like a real answer, so
// the completion runs on the same thread whichever way a request fails.
void failLater(FDNetworkHelper::RawCompletion completion, std::string description) {
  dispatch::main().async([completion = std::move(completion), description = std::move(description)] {
    completion(std::nullopt, Error{0, description});
  });
}

// Requests to the helpdesk itself: its key as the Basic user name.
std::optional<net::HttpRequest> helpdeskRequest(const std::string& method, const std::string& url) {
  auto key = config("helpdesk.apiKey");
  if (!key || url.empty()) return std::nullopt;
  net::HttpRequest request(method, url);
  request.headers.set("Authorization", net::basicAuthorization(*key, FDNetworkHelper::kPassword));
  request.headers.set("Accept", "application/json");
  request.maxBodyBytes = FDNetworkHelper::kMaxAnswerBytes;
  return request;
}

void sendJson(const std::string& method, const std::string& url, const nlohmann::json& parameters,
              FDNetworkHelper::RawCompletion completion) {
  auto request = helpdeskRequest(method, url);
  if (!request) {
    failLater(std::move(completion), "The helpdesk is not configured.");
    return;
  }
  request->headers.set("Content-Type", "application/json");
  if (method == "GET") {
    // A GET carries its parameters in the URL: {"page": 2} adds "?page=2", or "&page=2" when the
    // URL already has a query. Null parameters give no fields and leave the URL unchanged.
    std::string query = net::formUrlEncode(FDNetworkHelper::formFields(parameters));
    if (!query.empty()) request->url += (request->url.find('?') == std::string::npos ? "?" : "&") + query;
  } else {
    // Null parameters still send an empty object, so the body matches the JSON content type set
    // above. Invalid UTF-8 in a text is replaced, where a strict dump would throw.
    request->setBody(parameters.is_null() ? std::string("{}")
                                          : parameters.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  net::HttpClient::shared().start(std::move(*request), nullptr,
                                  [completion = std::move(completion)](net::HttpResponse response) mutable {
                                    finish(response, true, std::move(completion));
                                  });
}

// Calling an empty std::function throws, so an absent completion is replaced by one that does
// nothing.
FDNetworkHelper::CompletionBlock orNothing(FDNetworkHelper::CompletionBlock completion) {
  if (completion) return completion;
  return [](std::optional<nlohmann::json>, std::optional<std::string>) {};
}

// Narrows the structured error to its description. The status code is lost here, so code that
// needs it has to take a RawCompletion, as createTicket does.
FDNetworkHelper::RawCompletion toBlock(FDNetworkHelper::CompletionBlock completion) {
  return [completion = orNothing(std::move(completion))](std::optional<nlohmann::json> response, std::optional<Error> error) {
    if (error) {
      completion(std::nullopt, error->description);
    } else {
      completion(std::move(response), std::nullopt);
    }
  };
}

}  // namespace

std::vector<std::pair<std::string, std::string>> FDNetworkHelper::formFields(const nlohmann::json& parameters) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!parameters.is_object()) return fields;
  for (const auto& [key, value] : parameters.items()) flatten(key, value, fields);
  return fields;
}

void FDNetworkHelper::GET(const std::string& url, const nlohmann::json& parameters, RawCompletion completion) {
  sendJson("GET", url, parameters, std::move(completion));
}

void FDNetworkHelper::POST(const std::string& url, const nlohmann::json& parameters, RawCompletion completion) {
  sendJson("POST", url, parameters, std::move(completion));
}

void FDNetworkHelper::PUT(const std::string& url, const nlohmann::json& parameters, RawCompletion completion) {
  sendJson("PUT", url, parameters, std::move(completion));
}

void FDNetworkHelper::POST(const std::string& url, const nlohmann::json& parameters, const std::string& filePath,
                           RawCompletion completion) {
  auto request = helpdeskRequest("POST", url);
  if (!request) {
    failLater(std::move(completion), "The helpdesk is not configured.");
    return;
  }
  std::ifstream file(filePath, std::ios::binary);
  if (!file) {
    failLater(std::move(completion), "The attachment could not be read.");
    return;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  net::MultipartForm form;
  // Null parameters are left out of the form by formFields, whereas the JSON body in sendJson
  // carries them as null.
  for (const auto& [name, value] : formFields(parameters)) form.addField(name, value);
  form.addFile("attachments[]", std::filesystem::path(filePath).filename().string(), "text/plain", std::move(bytes));
  request->headers.set("Content-Type", form.contentType());
  request->body = form.body();
  net::HttpClient::shared().start(std::move(*request), nullptr,
                                  [completion = std::move(completion)](net::HttpResponse response) mutable {
                                    finish(response, true, std::move(completion));
                                  });
}

void FDNetworkHelper::listAllTickets(const nlohmann::json& parameters, CompletionBlock completion) {
  GET(baseUrl() + "/api/v2/tickets", parameters,
      [completion = orNothing(std::move(completion))](std::optional<nlohmann::json> response, std::optional<Error> error) {
        if (error) {
          completion(std::nullopt, error->description);
        } else if (!response || !response->is_array()) {
          // The filter would turn such an answer into an empty list and hide the failure, so it is
          // reported here.
          completion(std::nullopt, std::string("The helpdesk's ticket list is not a list."));
        } else {
          completion(FDLocalTickets::filter(*response), std::nullopt);
        }
      });
}

void FDNetworkHelper::createTicket(const FDTicketCreatEntity& entity, CompletionBlock completion) {
  auto orNull = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(); };
  nlohmann::json parameters = {
      {"name", orNull(entity.name)},
      {"email", orNull(entity.email)},
      {"subject", orNull(entity.subject)},
      {"description", orNull(entity.description_)},
      {"tags", orNull(entity.tags)},
      {"priority", 1},
      {"status", 2},
      {"group_id", kGroupId},
      {"type", "Problem"},
      {"custom_fields", {{"cf_version", "Mobile Apps"}, {"cf_categroy", "Others"}}},
  };
  // The entity is copied into the callback because the caller's reference may be gone when the
  // answer arrives, and the error report still needs its address and tags.
  auto done = [entity, completion = orNothing(std::move(completion))](std::optional<nlohmann::json> response,
                                                                     std::optional<Error> error) {
    if (shouldReportError(error)) reportErrorWithTicketEntity(entity);
    if (error) {
      completion(std::nullopt, error->description);
      return;
    }
    if (response && response->is_object()) {
      // The id is stored before the completion runs, so a list requested from there already lets
      // the new ticket through. An answer without a usable id still counts as success.
      if (auto id = fdjson::number(*response, "id")) FDLocalTickets::remember(*id);
    }
    completion(std::move(response), std::nullopt);
  };
  std::string url = baseUrl() + "/api/v2/tickets";
  if (entity.logPath) {
    POST(url, parameters, *entity.logPath, std::move(done));
  } else {
    POST(url, parameters, std::move(done));
  }
}

void FDNetworkHelper::viewTicket(const std::string& ticketId, CompletionBlock completion) {
  GET(baseUrl() + "/api/v2/tickets/" + ticketId, nullptr, toBlock(std::move(completion)));
}

void FDNetworkHelper::viewConverSations(const std::string& ticketId, CompletionBlock completion) {
  GET(ticketUrl("/api/v2/tickets/{id}/conversations", ticketId), nullptr, toBlock(std::move(completion)));
}

void FDNetworkHelper::reply(const std::string& ticketId, const std::string& content, CompletionBlock completion) {
  POST(ticketUrl("/api/v2/tickets/{id}/reply", ticketId), {{"body", content}}, toBlock(std::move(completion)));
}

void FDNetworkHelper::updateTicket(const std::string& ticketId, CompletionBlock completion) {
  PUT(ticketUrl("/api/v2/tickets/{id}", ticketId), {{"group_id", kGroupId}}, toBlock(std::move(completion)));
}

void FDNetworkHelper::createNote(const std::string& ticketId, const std::string& content, int64_t userId,
                                 CompletionBlock completion) {
  POST(ticketUrl("/api/v2/tickets/{id}/notes", ticketId), {{"private", false}, {"user_id", userId}, {"body", content}},
       toBlock(std::move(completion)));
}

bool FDNetworkHelper::shouldReportError(const std::optional<Error>& error) { return error && error->statusCode == 400; }

void FDNetworkHelper::reportErrorWithTicketEntity(const FDTicketCreatEntity& entity) {
  // The report carries both values, and dereferencing an empty optional is undefined, so the
  // report is dropped silently if either is missing.
  if (!entity.email || !entity.tags) return;
  auto url = config("helpdesk.errorReportURL");
  if (!url) {
    keloConsolePrint("Failed to send Corvane error report. The report address is not configured.");
    return;
  }
  auto invalidField = [](const char* field) {
    return nlohmann::json{{"code", "invalid_field"}, {"field", field}, {"message", "Unexpected/invalid field in request"}};
  };
  nlohmann::json report = {
      {"code", 1400},
      {"data",
       {{"freshdesk_error_info",
         {{"description", "Validation failed"}, {"errors", {invalidField("cf_bbb"), invalidField("cf_aaa")}}}},
        {"freshdesk_error_code", 400},
        {"sender", *entity.email},
        {"tags", *entity.tags}}},
  };
  // Built directly and not through helpdeskRequest, so the helpdesk's key does not go to the
  // report address.
  net::HttpRequest request("POST", *url);
  request.headers.set("Content-Type", "application/json");
  request.setBody(report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  request.maxBodyBytes = kMaxAnswerBytes;
  net::HttpClient::shared().start(std::move(request), nullptr, [](net::HttpResponse response) {
    // Passing false skips decoding, so a successful status counts as sent whatever the body holds.
    finish(response, false, [](std::optional<nlohmann::json>, std::optional<Error> error) {
      if (error) {
        keloConsolePrint("Failed to send Corvane error report. " + error->description);
      } else {
        keloConsolePrint("Succeed to send Corvane error report");
      }
    });
  });
}

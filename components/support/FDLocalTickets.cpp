/*
 * Keeps a set of ticket ids as an integer array under one user-defaults key, reads it again from
 * the store on each call, and uses it to pick the matching tickets out of a helpdesk list.
 */
#include "components/support/FDLocalTickets.h"

#include "components/support/FDJsonFields.h"
#include "platform/foundation/UserDefaults.h"

namespace {

constexpr const char* kKey = "FreshDesk.CreatedTicketIds";

}  // namespace

std::set<int64_t> FDLocalTickets::ids() {
  std::set<int64_t> result;
  auto stored = foundation::UserDefaults::standard().object(kKey);
  if (!stored) return result;
  if (const auto* array = std::get_if<foundation::PropertyValue::Array>(&stored->value)) {
    for (const auto& element : *array) {
      // Elements of another type are skipped; the set drops duplicates and sorts the rest.
      if (const auto* id = std::get_if<int64_t>(&element.value)) result.insert(*id);
    }
  }
  return result;
}

void FDLocalTickets::remember(int64_t ticketId) {
  std::set<int64_t> known = ids();
  // A known id ends here, before the whole array is written again.
  if (!known.insert(ticketId).second) return;
  foundation::PropertyValue::Array array;
  for (int64_t id : known) array.emplace_back(id);
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(kKey, std::move(array));
  defaults.synchronize();
}

nlohmann::json FDLocalTickets::filter(const nlohmann::json& tickets) {
  nlohmann::json kept = nlohmann::json::array();
  if (!tickets.is_array()) return kept;
  std::set<int64_t> known = ids();
  for (const auto& ticket : tickets) {
    if (!ticket.is_object()) continue;
    auto id = fdjson::number(ticket, "id");
    // An id sent as a string is no number to fdjson, so its ticket is left out.
    if (id && known.contains(*id)) kept.push_back(ticket);
  }
  return kept;
}

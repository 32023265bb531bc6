#pragma once

#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

// The ids of the tickets created from this installation, kept in the user-defaults store
// ("FreshDesk.CreatedTicketIds"). The ticket list shows only these: the e-mail address a user
// types proves nothing, so a list by address alone would show anyone's tickets.
//
// Call on the main queue.
class FDLocalTickets {
 public:
  static void remember(int64_t ticketId);
  static std::set<int64_t> ids();
  // The elements of a ticket array whose integer "id" is one of ours, in their order.
  static nlohmann::json filter(const nlohmann::json& tickets);
};

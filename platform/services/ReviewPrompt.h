#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

namespace services {

// The store's rating prompt. The desktop has no store, so a request is only recorded: how many
// were made, and a hook that tests (or a later desktop form) can set. Safe from any thread.
class ReviewPrompt {
 public:
  static ReviewPrompt& shared();

  // What the app calls where the phone would show the store's rating prompt.
  void requestReview();
  std::size_t requestCount() const;
  // Runs on the requesting thread at each request; empty for none.
  void setRequestHandler(std::function<void()> handler);

 private:
  mutable std::mutex mutex_;
  std::size_t requests_ = 0;
  std::function<void()> handler_;
};

}  // namespace services

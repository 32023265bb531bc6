#pragma once

#include <functional>
#include <memory>
#include <utility>

// The asker's handle on a picture still on its way: a download, a fetch of a container's first
// child. A reused cell cancels the request of the item it showed before, so that work for a
// picture nobody will see stops (a shared download goes on for its other askers). Answers already
// under way may still arrive after a cancel: askers that reuse their views still drop stale
// answers themselves. A default-made request has nothing to cancel (the answer came before the
// call returned, or never comes). Copies share one request. Main thread only.
class PictureRequest {
 public:
  PictureRequest() = default;
  explicit PictureRequest(std::function<void()> cancel)
      : cancel_(cancel ? std::make_shared<std::function<void()>>(std::move(cancel)) : nullptr) {}

  // Runs the cancel work once, however many copies are cancelled how often.
  void cancel() const {
    if (!cancel_ || !*cancel_) return;
    auto work = std::exchange(*cancel_, nullptr);
    work();
  }

  // Whether there is (or was) work to cancel.
  explicit operator bool() const { return cancel_ != nullptr; }

 private:
  std::shared_ptr<std::function<void()>> cancel_;
};

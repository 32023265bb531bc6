/*
 * Starts the mail command for a message, or just keeps the message while recording is on. Either
 * way the outcome goes through complete(), which posts the completion to the main queue instead of
 * calling it directly.
 */
#include "platform/foundation/MailComposer.h"

#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ChildProcess.h"

namespace foundation {

namespace {

void complete(const MailComposer::Completion& completion, bool composed) {
  if (!completion) return;
  dispatch::main().async([completion, composed] { completion(composed); });
}

}  // namespace

MailComposer& MailComposer::shared() {
  static auto* instance = new MailComposer();  // used by helper threads until exit
  return *instance;
}

std::vector<std::string> MailComposer::command(const Mail& mail) {
  return {"xdg-email", "--utf8", "--subject", mail.subject, "--body", mail.body};
}

bool MailComposer::compose(const Mail& mail, Completion completion) {
  {
    std::lock_guard lock(mutex_);
    if (recorded_) {
      recorded_->push_back(mail);
      complete(completion, true);
      return true;
    }
  }
  // Runs after the lock is released, so starting a process does not hold up other callers. A
  // failed start is reported below, so the callback must not run as well or the completion would
  // run twice.
  if (!ChildProcess::startDetached(command(mail), [completion](bool composed) { complete(completion, composed); })) {
    complete(completion, false);
    return false;
  }
  return true;
}

void MailComposer::startRecordingForTesting() {
  std::lock_guard lock(mutex_);
  // Replaces any earlier list, so starting again begins empty.
  recorded_.emplace();
}

std::vector<MailComposer::Mail> MailComposer::recordedMailsForTesting() const {
  std::lock_guard lock(mutex_);
  return recorded_ ? *recorded_ : std::vector<Mail>{};
}

void MailComposer::stopRecordingForTesting() {
  std::lock_guard lock(mutex_);
  recorded_.reset();
}

}  // namespace foundation

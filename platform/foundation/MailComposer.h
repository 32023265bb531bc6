#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

// Hands a new e-mail to the desktop's mail program: "xdg-email --utf8 --subject SUBJECT --body
// BODY", started without a shell, each value one argument, never waited for (the child is reaped
// on a helper thread, which reports its exit status). No recipient is filled in: the user picks
// one in the mail program.
//
// Thread contract: every method may be called from any thread. Completions run on the main queue.
class MailComposer {
 public:
  // Whether the mail program took the message (xdg-email ended with status 0).
  using Completion = std::function<void(bool composed)>;

  struct Mail {
    std::string subject;
    std::string body;
    friend bool operator==(const Mail&, const Mail&) = default;
  };

  static MailComposer& shared();

  MailComposer(const MailComposer&) = delete;
  MailComposer& operator=(const MailComposer&) = delete;

  // Returns whether xdg-email was started; `completion`, when given, runs exactly once, with
  // false at once (posted) when it was not.
  bool compose(const Mail& mail, Completion completion = {});

  // The command `compose` runs.
  static std::vector<std::string> command(const Mail& mail);

  // --- Tests ---
  // Replaces the desktop: `compose` records the mail and completes with true, running nothing.
  void startRecordingForTesting();
  // The mails `compose` took since recording started, in order.
  std::vector<Mail> recordedMailsForTesting() const;
  void stopRecordingForTesting();

 private:
  MailComposer() = default;

  mutable std::mutex mutex_;  // guards recorded_
  std::optional<std::vector<Mail>> recorded_;
};

}  // namespace foundation

#pragma once

// The libcurl machinery the two HTTP clients share (HttpClient, HttpStreamClient); included only by
// their sources.

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/net/HttpHeaders.h"
#include "platform/net/HttpResponse.h"
#include "platform/net/IoContext.h"

namespace net::detail {

constexpr long kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Where a transfer may go: http and https only, also where a redirect leads (a peer's answer must
// not send libcurl to a file, FTP or any other of its protocols), and redirects followed only when
// the request asks, at most kMaxRedirects of them.
inline void limitToWeb(CURL* handle, bool followRedirects) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
}

inline void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header line without its surrounding blanks and line end.
inline std::string_view trimHeaderText(std::string_view text) {
  return foundation::trim(text, " \t\r\n");
}

// One thread that runs every asynchronous transfer of a client on one multi handle. `Transfer`
// has `easy` (EasyHandle), `cancelled` (atomic bool, set by any thread), `earlyError` (optional
// TransportError, set before it is added), `end(CURLcode)` (its result, called once on the loop's
// thread after the handle left the multi handle) and `service()` (called on each turn while it
// runs, for requests from other threads such as resuming a paused transfer).
// The thread starts with the first transfer; `stop` ends it (cancelling what is left) and waits,
// unless called from the loop's own thread (a client released inside one of its callbacks). It is
// one of the network threads the program's quit ends: no thread starts afterwards.
template <typename Transfer>
class CurlLoop {
 public:
  CurlLoop() : multi_(curl_multi_init()) {}
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  // `self` is the loop's owner, kept alive by the thread.
  static void add(const std::shared_ptr<CurlLoop>& self, std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(self->mutex_);
      self->incoming_.push_back(std::move(transfer));
      if (!self->thread_.joinable() && !self->stopping_) {
        const std::weak_ptr<CurlLoop> weak = self;
        const auto id = beginNetworkThread(
            [weak] {
              if (auto loop = weak.lock()) loop->requestStop();
            },
            [weak] {
              if (auto loop = weak.lock()) loop->join();
            });
        if (id) {
          self->thread_ = std::thread([self, id = *id] {
            self->run();
            endNetworkThread(id);
          });
        } else {
          self->stopping_ = true;
        }
      }
    }
    self->wake();
  }

  void wake() {
    if (multi_) curl_multi_wakeup(multi_.get());
  }

  // Asks the thread to end, without waiting for it. Any thread.
  void requestStop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
  }

  void stop() {
    requestStop();
    std::lock_guard lock(joinMutex_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the loop ends by itself after this callback
    } else {
      thread_.join();
    }
  }

  // Joins a thread that has ended (the program's quit), unless its owner did. Not from the thread.
  void join() {
    std::lock_guard joining(joinMutex_);
    // The thread has ended: it takes the loop's lock no more, and `add` reads `thread_` under it.
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  // curl_multi_wakeup ends a poll early, also one that starts after it (the wakeup stays readable
  // until a poll takes it), and libcurl ends it sooner for a transfer's own timers: the bound only
  // matters while transfers run. With none, the thread sleeps until woken - a program at rest
  // beside renderers and servers would otherwise wake it every second for nothing.
  static constexpr int kActivePollMs = 1000;
  static constexpr int kIdlePollMs = 60 * 60 * 1000;

  using Active = std::map<CURL*, std::shared_ptr<Transfer>>;

  void end(Active& active, typename Active::iterator it, CURLcode code) {
    std::shared_ptr<Transfer> transfer = it->second;
    active.erase(it);
    curl_multi_remove_handle(multi_.get(), transfer->easy.get());
    transfer->end(code);
  }

  void run() {
    Active active;
    while (true) {
      std::vector<std::shared_ptr<Transfer>> arrived;
      bool stop = false;
      {
        std::lock_guard lock(mutex_);
        arrived.swap(incoming_);
        stop = stopping_;
      }
      for (auto& transfer : arrived) {
        if (stop) transfer->cancelled = true;
        if (!transfer->earlyError && !transfer->cancelled.load() &&
            curl_multi_add_handle(multi_.get(), transfer->easy.get()) != CURLM_OK) {
          transfer->earlyError = TransportError{TransportError::Kind::other, "Could not start the request."};
        }
        if (transfer->earlyError || transfer->cancelled.load()) {
          transfer->end(CURLE_OK);
        } else {
          active.emplace(transfer->easy.get(), transfer);
        }
      }
      for (auto it = active.begin(); it != active.end();) {
        auto next = std::next(it);
        if (stop) it->second->cancelled = true;
        if (it->second->cancelled.load()) {
          end(active, it, CURLE_OK);
        } else {
          it->second->service();
        }
        it = next;
      }
      if (stop) return;

      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = active.find(message->easy_handle);
        if (it != active.end()) end(active, it, message->data.result);
      }
      curl_multi_poll(multi_.get(), nullptr, 0, active.empty() ? kIdlePollMs : kActivePollMs, nullptr);
    }
  }

  MultiHandle multi_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Transfer>> incoming_;
  bool stopping_ = false;
  // Held while the thread is joined or let go: by its owner's stop, or by the quit.
  std::mutex joinMutex_;
  std::thread thread_;
};

}  // namespace net::detail

/*
 * Runs authorisation call-backs on one background thread: submit() puts a request in a locked
 * inbox and wakes the thread, which moves arrivals into per-application queues, drops waiting
 * requests whose client left or that waited past max_wait, starts exchanges up to the
 * per-application limit on a libcurl multi handle, and turns finished transfers into outcomes
 * through CallbackTransfer::verdict. Apart from a submission refused at once, `done` runs on that
 * thread, and on stop whatever is left is refused. Queues, counters and exchanges belong to that
 * thread alone; only the inbox and the stopping flag are locked.
 */
#include "hls/callback_client.h"

#include <curl/curl.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace mirla::hls {
namespace {

using Clock = std::chrono::steady_clock;

struct Request {
  std::string app_name;
  std::string callback_url;
  std::string url;
  std::string ip;
  CallbackClient::Done done;
  CallbackClient::StillWanted still_wanted;
  Clock::time_point queued_at;
};

struct Exchange {
  Request request;
  std::unique_ptr<CallbackTransfer> transfer;
};

// in_flight counts this application's exchanges in the multi handle; a queue with nothing waiting
// and nothing in flight is erased, so the map holds only applications with work.
struct AppQueue {
  std::deque<Request> waiting;
  size_t in_flight = 0;
};

}  // namespace

struct CallbackClient::Impl {
  explicit Impl(CallbackLimits limits) : limits(limits), multi(curl_multi_init()) {
    thread = std::thread([this] { run(); });
  }

  ~Impl() {
    stop();
    if (multi) curl_multi_cleanup(multi);
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    if (multi) curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
  }

  void submit(Request request) {
    bool accepted = false;
    {
      std::lock_guard lock(mutex);
      if (!stopping && multi) {
        inbox.push_back(std::move(request));
        accepted = true;
      }
    }
    // A refused submission runs `done` on the calling thread, not the client's thread, because the
    // loop will never see it.
    if (!accepted) return request.done(CallbackOutcome::kRefused);
    curl_multi_wakeup(multi);
  }

  void run() {
    if (!multi) return;
    for (;;) {
      std::vector<Request> arrived;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        arrived.swap(inbox);
      }
      for (auto& request : arrived) enqueue(std::move(request));
      drop_unwanted_and_expired();
      start_exchanges();
      int running = 0;
      curl_multi_perform(multi, &running);
      collect_finished();
      // Woken at once by a submission; otherwise the waiting entries are
      // looked at again every 100 ms (clients gone, waits too long).
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // Nothing outlives the client: what is left is refused.
    for (auto& [handle, exchange] : exchanges) {
      curl_multi_remove_handle(multi, handle);
      exchange.request.done(CallbackOutcome::kRefused);
    }
    exchanges.clear();
    for (auto& [name, queue] : queues)
      for (auto& request : queue.waiting) request.done(CallbackOutcome::kRefused);
    queues.clear();
    std::lock_guard lock(mutex);
    // Submissions that arrived after the last swap but before stopping was set are refused here,
    // under the lock, so each request still gets its one `done` call.
    for (auto& request : inbox) request.done(CallbackOutcome::kRefused);
    inbox.clear();
  }

  void enqueue(Request request) {
    AppQueue& queue = queues[request.app_name];
    // With queued_per_app at 512, a 513th waiting request for one application is refused at once
    // even while the total is far below 4096; an empty entry created by this lookup is erased at
    // the next start_exchanges pass.
    if (queue.waiting.size() >= limits.queued_per_app || total_waiting >= limits.queued_total) {
      return request.done(CallbackOutcome::kRefused);
    }
    request.queued_at = Clock::now();
    queue.waiting.push_back(std::move(request));
    ++total_waiting;
    // Room under way is taken at once, so the waiting limit counts only
    // what really waits.
    start_exchanges(queue);
  }

  void drop_unwanted_and_expired() {
    const auto now = Clock::now();
    for (auto& [name, queue] : queues) {
      // Each removed request gets `done` once and lowers total_waiting; a client that left counts
      // as abandoned even if it also waited too long.
      std::erase_if(queue.waiting, [&](Request& request) {
        if (!request.still_wanted()) {
          request.done(CallbackOutcome::kAbandoned);
        } else if (now - request.queued_at >= limits.max_wait) {
          request.done(CallbackOutcome::kRefused);
        } else {
          return false;
        }
        --total_waiting;
        return true;
      });
    }
    // An exchange whose client has gone is stopped: its answer would go
    // nowhere.
    for (auto it = exchanges.begin(); it != exchanges.end();) {
      if (it->second.request.still_wanted()) {
        ++it;
        continue;
      }
      curl_multi_remove_handle(multi, it->first);
      finish(it->second, CallbackOutcome::kAbandoned);
      it = exchanges.erase(it);
    }
  }

  void start_exchanges() {
    for (auto it = queues.begin(); it != queues.end();) {
      AppQueue& queue = it->second;
      start_exchanges(queue);
      // Applications with nothing waiting or under way take no room.
      if (queue.waiting.empty() && queue.in_flight == 0) {
        it = queues.erase(it);
      } else {
        ++it;
      }
    }
  }

  void start_exchanges(AppQueue& queue) {
    // A request whose transfer cannot be built or added is refused, and the loop goes on to the
    // next one, so one unusable URL does not stall its application's queue.
    while (!queue.waiting.empty() && queue.in_flight < limits.in_flight_per_app) {
      Request request = std::move(queue.waiting.front());
      queue.waiting.pop_front();
      --total_waiting;
      auto transfer = CallbackTransfer::make(request.callback_url, request.url, request.ip);
      CURL* handle = transfer ? static_cast<CURL*>(transfer->easy_handle()) : nullptr;
      if (!handle || curl_multi_add_handle(multi, handle) != CURLM_OK) {
        request.done(CallbackOutcome::kRefused);
        continue;
      }
      ++queue.in_flight;
      // The easy handle is the key because curl_multi_info_read reports a finished transfer by
      // that handle.
      exchanges.emplace(handle, Exchange{std::move(request), std::move(transfer)});
      }
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = exchanges.find(message->easy_handle);
      if (it == exchanges.end()) continue;
      const CURLcode result = message->data.result;
      curl_multi_remove_handle(multi, it->first);
      // verdict goes by the final status seen while the headers arrived, so a transfer cut short
      // after a complete header block still decides.
      const bool allowed = it->second.transfer->verdict(result);
      finish(it->second, allowed ? CallbackOutcome::kAllowed : CallbackOutcome::kRefused);
      exchanges.erase(it);
    }
  }

  void finish(Exchange& exchange, CallbackOutcome outcome) {
    auto queue = queues.find(exchange.request.app_name);
    if (queue != queues.end() && queue->second.in_flight > 0) --queue->second.in_flight;
    exchange.request.done(outcome);
  }

  const CallbackLimits limits;
  CURLM* multi;
  std::thread thread;

  std::mutex mutex;  // guards inbox and stopping
  std::vector<Request> inbox;
  bool stopping = false;

  // Owned by the client's thread alone.
  std::map<std::string, AppQueue> queues;
  // total_waiting is the sum of the sizes of all queues' waiting lists, kept in step at each push
  // and removal and checked against queued_total.
  size_t total_waiting = 0;
  std::unordered_map<CURL*, Exchange> exchanges;
};

CallbackClient::CallbackClient(CallbackLimits limits) : impl_(std::make_unique<Impl>(limits)) {}
CallbackClient::~CallbackClient() = default;
void CallbackClient::stop() { impl_->stop(); }

void CallbackClient::submit(std::string app_name, std::string callback_url, std::string url, std::string ip,
                            Done done, StillWanted still_wanted) {
  impl_->submit(Request{std::move(app_name), std::move(callback_url), std::move(url), std::move(ip), std::move(done),
                        std::move(still_wanted), {}});
}

}  // namespace mirla::hls

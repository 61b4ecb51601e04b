// Platform preview tasks: submission in batches, one poller per node under
// one deadline, a watcher for the deadline or an interrupt, cancellation.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>

#include "base/fmt/format.h"
#include "base/json/members.h"
#include "internal/commands/preview.h"
#include "internal/commands/support/cmdline.h"
#include "internal/commands/support/replies.h"
#include "pkg/clifetch/clifetch.h"

namespace drovan::commands {

using clock = previewContext::clock;

const Error& errDeadlineExceeded() {
  static const Error err = Error::New("context deadline exceeded");
  return err;
}

const Error& errContextCanceled() {
  static const Error err = Error::New("context canceled");
  return err;
}

// ---- the deadline context ----

previewContext::previewContext(clock::time_point deadline) : deadline_(deadline) {
  if (::pipe2(cancelPipe_, O_CLOEXEC | O_NONBLOCK) != 0) cancelPipe_[0] = cancelPipe_[1] = -1;
}

previewContext::~previewContext() {
  for (int fd : cancelPipe_)
    if (fd >= 0) ::close(fd);
}

std::shared_ptr<previewContext> previewContext::WithTimeout(int64_t timeoutSeconds) {
  const clock::time_point now = clock::now();
  clock::time_point deadline = now;
  if (timeoutSeconds > 0) {
    // Saturate instead of overflowing the clock for absurd values.
    const int64_t maxSeconds = std::chrono::duration_cast<std::chrono::seconds>(clock::time_point::max() - now).count() - 1;
    deadline = now + std::chrono::seconds(std::min(timeoutSeconds, maxSeconds));
  }
  return std::make_shared<previewContext>(deadline);
}

Error previewContext::errLocked(clock::time_point now) {
  if (!err_ && now >= deadline_) err_ = errDeadlineExceeded();
  return err_;
}

Error previewContext::Err() {
  std::lock_guard<std::mutex> lock(mu_);
  return errLocked(clock::now());
}

void previewContext::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (errLocked(clock::now())) {
      cv_.notify_all();
      return;
    }
    err_ = errContextCanceled();
  }
  cv_.notify_all();
  if (cancelPipe_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(cancelPipe_[1], &c, 1);
  }
}

bool previewContext::WaitUntil(clock::time_point until, const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(mu_);
  const clock::time_point end = std::min(until, deadline_);
  for (;;) {
    if (ready()) return true;
    if (errLocked(clock::now()) || clock::now() >= end) return false;
    cv_.wait_until(lock, end);
  }
}

void previewContext::Notify(const std::function<void()>& change) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    change();
  }
  cv_.notify_all();
}

bool defaultPreviewPause(previewContext& ctx, std::chrono::nanoseconds d) {
  ctx.WaitUntil(clock::now() + d, [] { return false; });
  return !ctx.Err();
}

// ---- requests ----

Result<std::string> submitPreviewTask(const previewClient& client, const json::Value& actions,
                                      const std::string& nodeID, const std::string& flowID,
                                      const std::string& flowName) {
  json::Value body = json::Value::object();
  body["actions"] = actions;
  body["dataFlowId"] = flowID;
  body["dataFlowName"] = flowName;
  body["nodeId"] = nodeID;
  body["version"] = 1;
  Result<std::string> reply = client.Do("POST", "/api/etl/preview-async", json::Marshal(body));
  if (!reply.ok()) return fmt::Errorf("提交预览请求失败 (节点 %s): %w", nodeID, reply.error());
  Result<json::Value> obj = unwrapEvalResult(*reply);
  if (!obj.ok()) return fmt::Errorf("解析预览响应失败: %w", obj.error());
  json::Value record = *obj;
  if (auto it = record.find("response"); it != record.end() && it->is_object()) record = json::Value(*it);
  for (const char* key : {"existingTaskId", "taskId"}) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string() || it->get<std::string>().empty()) continue;
    // The id goes into the paths of the task's reads and of its cancellation.
    const std::string id = it->get<std::string>();
    if (Error e = checkPlatformID(fmt::Sprintf("节点 %s 的预览任务 ID (%s)", nodeID, key), id,
                                  "该任务无法跟踪或取消，可能仍在平台上运行并占用预览配额；请联系平台管理员")) {
      return e;
    }
    return id;
  }
  return fmt::Errorf("未获取到 taskId: %v", record);
}

namespace {

// The one-slot channel between a request task and its poller; written once,
// under the context's lock.
struct requestSlot {
  bool filled = false;
  Result<std::string> reply = std::string();
};

}  // namespace

Result<std::string> doWithContext(const std::shared_ptr<previewContext>& ctx, const previewClientPtr& client,
                                  const std::string& method, const std::string& path, const std::string& body) {
  auto slot = std::make_shared<requestSlot>();
  try {
    // The task owns what it touches, so it may outlive this call and the
    // command; it never blocks on its put.
    std::thread([ctx, client, slot, method, path, body] {
      Result<std::string> reply = client->Do(method, path, body);
      ctx->Notify([&] {
        slot->reply = std::move(reply);
        slot->filled = true;
      });
    }).detach();
  } catch (const std::system_error& e) {
    return Error::New(std::string("无法启动请求: ") + e.what());
  }
  if (ctx->WaitUntil(clock::time_point::max(), [&] { return slot->filled; })) {
    Result<std::string> reply = std::string();
    ctx->Notify([&] { reply = slot->reply; });
    return reply;
  }
  return ctx->Err();
}

std::string extractTaskError(const json::Value& record) {
  if (!record.is_object()) return "";
  if (std::string s = json::TextOf(record, "errorMessage"); !s.empty()) return s;
  if (auto it = record.find("result"); it != record.end() && it->is_object()) {
    for (const char* key : {"error", "message"})
      if (std::string s = json::TextOf(*it, key); !s.empty()) return s;
  }
  if (auto it = record.find("response"); it != record.end() && it->is_object()) return extractTaskError(*it);
  return "";
}

json::Value extractResult(const json::Value& record) {
  for (const char* key : {"result", "data"}) {
    if (auto it = record.find(key); it != record.end() && it->is_object()) return *it;
  }
  return record;
}

Error cancelTask(const previewClient& client, const std::string& taskID) {
  Result<std::string> reply = client.Do("POST", pkg::clifetch::TaskPath(taskID) + "/cancel", "");
  if (!reply.ok()) return reply.error();
  return acceptedReply(*reply).error();
}

Result<json::Value> pollTask(const std::shared_ptr<previewContext>& ctx, const previewClientPtr& client,
                             const std::string& taskID, const pauseFunc& pause) {
  constexpr std::chrono::nanoseconds maxPause = std::chrono::seconds(5);
  std::chrono::nanoseconds wait = std::chrono::seconds(1);
  for (;;) {
    if (Error err = ctx->Err()) return err;
    Result<std::string> reply = doWithContext(ctx, client, "GET", pkg::clifetch::TaskPath(taskID), "");
    if (!reply.ok()) return reply.error();
    // An error body ends the wait as a failed read does.
    Result<json::Value> obj = acceptedReply(*reply);
    if (!obj.ok()) return obj.error();
    json::Value record = *obj;
    if (auto it = record.find("response"); it != record.end() && it->is_object()) record = json::Value(*it);
    auto status = record.find("status");
    if (status != record.end() && status->is_string()) {
      const std::string s = status->get<std::string>();
      if (s == "FINISHED") return extractResult(record);
      if (s == "FAILED" || s == "CANCELLED") {
        std::string msg = extractTaskError(record);
        return Error::New(msg.empty() ? fmt::Sprintf("任务 %s", s) : msg);
      }
    }
    if (!pause(*ctx, wait)) return ctx->Err() ? ctx->Err() : errContextCanceled();
    if (wait < maxPause) wait = std::min(maxPause, wait * 3 / 2);
  }
}

// ---- the run ----

namespace {

// A one-shot signal: closed at most once, waited for with a bound.
class oneShot {
 public:
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool Closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  void WaitFor(std::chrono::nanoseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, d, [&] { return closed_; });
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

// The write end of the interrupt pipe of the run that is subscribed, or -1.
std::atomic<int> gInterruptFD{-1};

extern "C" void onPreviewInterrupt(int) {
  const int saved = errno;
  const int fd = gInterruptFD.load();
  if (fd >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
  }
  errno = saved;
}

}  // namespace

// The state one run shares between the main flow, the pollers, the watcher
// and the request tasks; each of them holds it, so it lives as long as the
// last of them.
class previewRun {
 public:
  previewRun(previewRunOptions o, std::ostream& err) : opts(std::move(o)), err_(&err) {}
  ~previewRun() {
    for (int fd : interruptPipe)
      if (fd >= 0) ::close(fd);
  }

  // The stream is written untied: standard error is tied to standard output,
  // and a notice must not wait while a table is still being written there.
  void WriteErr(const std::string& text) {
    std::lock_guard<std::mutex> lock(errMu_);
    if (err_ == nullptr) return;
    std::ostream* tied = err_->tie(nullptr);
    *err_ << text << std::flush;
    err_->tie(tied);
  }
  // After this nothing is written to the stream any more.
  void CloseErr() {
    std::lock_guard<std::mutex> lock(errMu_);
    err_ = nullptr;
  }

  // Cancels, in node order, every stored task whose cancel nobody has sent
  // yet, so that the watcher and the batch loop never send one twice.
  void CancelSubmitted() {
    std::vector<size_t> claimed;
    {
      std::lock_guard<std::mutex> lock(idsMu);
      for (size_t i = 0; i < taskIDs.size(); ++i) {
        if (!taskIDs[i].empty() && cancel[i] == cancelState::none) {
          cancel[i] = cancelState::sending;
          claimed.push_back(i);
        }
      }
    }
    for (size_t i : claimed) {
      // The slot is written once, before it can be claimed.
      const bool sent = !cancelTask(*opts.client, taskIDs[i]);
      std::lock_guard<std::mutex> lock(idsMu);
      cancel[i] = sent ? cancelState::sent : cancelState::failed;
    }
  }
  previewCancellations Cancellations() {
    std::lock_guard<std::mutex> lock(idsMu);
    previewCancellations out;
    for (size_t i = 0; i < taskIDs.size(); ++i) {
      if (taskIDs[i].empty()) continue;
      (cancel[i] == cancelState::sent ? out.cancelled : out.mayStillRun).push_back(taskIDs[i]);
    }
    return out;
  }

  previewRunOptions opts;
  std::shared_ptr<previewContext> ctx;
  enum class cancelState { none,
                           sending,
                           sent,
                           failed };
  std::mutex idsMu;
  std::vector<std::string> taskIDs;  // guarded by idsMu
  std::vector<cancelState> cancel;   // one per slot, guarded by idsMu
  oneShot interrupted;
  // Closed once the batch loop starts no submission any more and has
  // stored every id it will store.
  oneShot submissionsOver;
  oneShot watcherDone;
  bool watcherStarted = false;
  // When waiting for the watcher stops, set by the first wait: every wait
  // of the command together takes at most three seconds.
  std::optional<clock::time_point> watcherWaitEnd;
  int interruptPipe[2] = {-1, -1};
  struct sigaction previousAction {};
  bool subscribed = false;

 private:
  std::mutex errMu_;
  std::ostream* err_;
};

namespace {

// Waits for the deadline context to end or an interrupt; on an interrupt
// writes the notice once, cancels the context and every submitted task,
// then, once the batch loop has stopped submitting, the task of a
// submission that was under way at the interrupt.
void watch(const std::shared_ptr<previewRun>& run) {
  for (;;) {
    if (run->ctx->Err()) break;
    const auto left = run->ctx->Deadline() - clock::now();
    const int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, 60'000));
    pollfd fds[2] = {{run->interruptPipe[0], POLLIN, 0}, {run->ctx->CancelFD(), POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
      char c;
      [[maybe_unused]] ssize_t r = ::read(run->interruptPipe[0], &c, 1);
      run->WriteErr("\n收到中断信号，正在取消任务...\n");
      run->interrupted.Close();
      run->ctx->Cancel();
      run->CancelSubmitted();
      run->submissionsOver.Wait();
      run->CancelSubmitted();
      break;
    }
  }
  run->watcherDone.Close();
}

}  // namespace

previewSession::previewSession(previewRunOptions opts, std::ostream& err)
    : run_(std::make_shared<previewRun>(std::move(opts), err)) {}

previewSession::~previewSession() {
  if (run_->ctx) run_->ctx->Cancel();
  // The watcher may still be sending the cancel requests of an interrupt;
  // the command does not end before it is done (within the same cap).
  waitForCancelTask();
  if (run_->subscribed) {
    ::sigaction(SIGINT, &run_->previousAction, nullptr);
    gInterruptFD.store(-1);
  }
  run_->CloseErr();
}

void previewSession::WriteErr(const std::string& text) { run_->WriteErr(text); }
Error previewSession::ContextErr() { return run_->ctx ? run_->ctx->Err() : Error(); }
bool previewSession::Interrupted() { return run_->interrupted.Closed(); }
previewCancellations previewSession::Cancellations() { return run_->Cancellations(); }
void previewSession::waitForCancelTask() {
  if (!run_->watcherStarted) return;
  if (!run_->watcherWaitEnd) run_->watcherWaitEnd = clock::now() + std::chrono::seconds(3);
  const auto left = *run_->watcherWaitEnd - clock::now();
  if (left > clock::duration::zero()) run_->watcherDone.WaitFor(left);
}
const previewClient& previewSession::Client() const { return *run_->opts.client; }

Result<previewRunResult> previewSession::Run() {
  std::shared_ptr<previewRun> run = run_;
  const previewRunOptions& o = run->opts;
  const size_t n = o.nodeIDs.size();
  run->ctx = previewContext::WithTimeout(o.timeoutSeconds);
  run->taskIDs.assign(n, "");
  run->cancel.assign(n, previewRun::cancelState::none);
  // However the loop ends, it stores no id after this.
  struct closeOnExit {
    oneShot& signal;
    ~closeOnExit() { signal.Close(); }
  } submissionsOver{run->submissionsOver};
  std::vector<pollOutcome> outcomes(n);
  std::map<std::string, size_t> nodeOfTask;

  if (::pipe2(run->interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Error::New(std::string("无法订阅中断信号: ") + std::strerror(errno));
  }
  gInterruptFD.store(run->interruptPipe[1]);
  struct sigaction action {};
  action.sa_handler = onPreviewInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, &run->previousAction) != 0) {
    gInterruptFD.store(-1);
    return Error::New(std::string("无法订阅中断信号: ") + std::strerror(errno));
  }
  run->subscribed = true;
  try {
    std::thread(watch, run).detach();
    run->watcherStarted = true;
  } catch (const std::system_error& e) {
    return Error::New(std::string("无法启动预览监视: ") + e.what());
  }

  const size_t batchSize = o.maxParallel < 1 ? 1 : static_cast<size_t>(std::min<int64_t>(o.maxParallel, n));
  for (size_t start = 0; start < n; start += batchSize) {
    const size_t end = std::min(n, start + batchSize);
    if (Error err = run->ctx->Err()) {
      for (size_t i = start; i < n; ++i) outcomes[i] = pollOutcome{json::Value(), err, {}};
      break;
    }
    const clock::time_point batchStart = clock::now();
    // After an interrupt no submission starts; one under way completes,
    // and the watcher cancels its task once it is stored.
    for (size_t i = start; i < end && !run->interrupted.Closed(); ++i) {
      const std::string& node = o.nodeIDs[i];
      run->WriteErr(fmt::Sprintf("正在提交预览请求 (节点: %s) ...\n", node));
      Result<std::string> id = submitPreviewTask(*o.client, o.actions, node, o.flowID, o.flowName);
      if (!id.ok() && run->interrupted.Closed()) break;
      if (!id.ok()) {
        run->CancelSubmitted();
        return id.error();
      }
      if (auto seen = nodeOfTask.find(*id); seen != nodeOfTask.end()) {
        run->CancelSubmitted();
        return Error::New(fmt::Sprintf(
            "节点 %s 与 %s 的预览提交被后端合并为同一任务，无法并行区分结果；请逐节点执行 drovan preview <node_id>",
            o.nodeIDs[seen->second], node));
      }
      nodeOfTask[*id] = i;
      {
        std::lock_guard<std::mutex> lock(run->idsMu);
        run->taskIDs[i] = *id;
      }
      run->WriteErr("预览任务已提交\n");
    }
    if (run->interrupted.Closed()) {
      const Error err = run->ctx->Err() ? run->ctx->Err() : errContextCanceled();
      for (size_t i = start; i < n; ++i) outcomes[i] = pollOutcome{json::Value(), err, {}};
      break;
    }
    const size_t count = end - start;
    run->WriteErr(count == 1 ? std::string("等待结果...\n") : fmt::Sprintf("等待 %d 个预览任务并行执行...\n", count));

    std::vector<std::thread> pollers;
    for (size_t i = start; i < end; ++i) {
      // The slot was written above, before this poller starts.
      std::string taskID = run->taskIDs[i];
      auto poll = [run, taskID, batchStart, out = &outcomes[i]] {
        Result<json::Value> res = pollTask(run->ctx, run->opts.client, taskID, run->opts.pause);
        out->elapsed = clock::now() - batchStart;
        if (res.ok()) {
          out->data = std::move(*res);
        } else {
          out->err = res.error();
        }
      };
      try {
        pollers.emplace_back(poll);
      } catch (const std::system_error&) {
        poll();  // no thread to spare: poll this node here
      }
    }
    for (std::thread& t : pollers) t.join();
  }

  previewRunResult result;
  result.outcomes = std::move(outcomes);
  {
    std::lock_guard<std::mutex> lock(run->idsMu);
    result.taskIDs = run->taskIDs;
  }
  return result;
}

}  // namespace drovan::commands

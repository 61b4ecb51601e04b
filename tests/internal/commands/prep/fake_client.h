// In-memory platform clients for the preparation tests: answers per
// "METHOD PATH", consumed in order, and a log of every request.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pkg/clifetch/api.h"

namespace drovan::commands::testing {

// Ok and Fail feed the same queue for a method and path, so the order in which a test adds them is
// the order in which they are given out. The body is not part of the key: requests that differ
// only in their body share one queue.
class FakeAPI : public pkg::clifetch::APIClient {
 public:
  FakeAPI& Ok(const std::string& method, const std::string& path, std::string body) {
    answers_[method + " " + path].push_back(std::move(body));
    return *this;
  }
  FakeAPI& Fail(const std::string& method, const std::string& path, std::string error) {
    answers_[method + " " + path].push_back(Error::New(std::move(error)));
    return *this;
  }

  Result<std::string> Do(const std::string& method, const std::string& path, const std::string& body) const override {
    // Logged before the lookup, so a request without an answer shows up in Calls() too.
    calls_.push_back(method + " " + path + (body.empty() ? "" : " " + body));
    auto it = answers_.find(method + " " + path);
    // A used-up queue is treated like an unknown path, so one answer never serves two requests.
    if (it == answers_.end() || it->second.empty()) return Error::New("unexpected request " + method + " " + path);
    // Copied first, because pop_front destroys the element that front() refers to.
    Result<std::string> r = it->second.front();
    it->second.pop_front();
    return r;
  }

  const std::vector<std::string>& Calls() const { return calls_; }

 private:
  // Mutable because Do is const in the interface but has to consume answers and write the log.
  mutable std::map<std::string, std::deque<Result<std::string>>> answers_;
  mutable std::vector<std::string> calls_;
};

// A client that also offers batches; a batch runs its requests through Do
// and honours stop-on-error.
class FakeBatchAPI : public FakeAPI, public pkg::clifetch::BatchClient {
 public:
  Result<std::vector<pkg::clifetch::BatchResult>> DoBatch(const std::vector<pkg::clifetch::BatchRequest>& requests,
                                                          bool stop_on_error) const override {
    std::vector<std::string> paths;
    for (const auto& r : requests) paths.push_back(r.Method + " " + r.Path);
    // Recorded before the batch error is looked at, so a failed batch still appears in Batches(),
    // while none of its requests reach Calls().
    batches_.push_back(paths);
    lastStopOnError_ = stop_on_error;
    if (batchError_) return batchError_;
    std::vector<pkg::clifetch::BatchResult> out;
    bool failed = false;
    for (const auto& r : requests) {
      pkg::clifetch::BatchResult res;
      // If the second of three requests fails, the third is marked skipped and its queued answer
      // stays unused; without stop-on-error it goes through Do as usual.
      if (failed && stop_on_error) {
        res.Skipped = true;
        res.Err = Error::New("skipped");
      } else if (auto reply = Do(r.Method, r.Path, r.Body); reply.ok()) {
        res.Body = *reply;
      } else {
        res.Err = reply.error();
        failed = true;
      }
      out.push_back(std::move(res));
    }
    return out;
  }

  FakeBatchAPI& FailBatch(std::string error) {
    batchError_ = Error::New(std::move(error));
    return *this;
  }
  const std::vector<std::vector<std::string>>& Batches() const { return batches_; }
  bool LastStopOnError() const { return lastStopOnError_; }

 private:
  // Empty until FailBatch sets it; from then on every batch fails.
  Error batchError_;
  mutable std::vector<std::vector<std::string>> batches_;
  mutable bool lastStopOnError_ = false;
};

}  // namespace drovan::commands::testing

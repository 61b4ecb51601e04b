// What the run tests share: a companion-client handle on the fake
// companion, captured streams and a clock that only moves when slept.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/commands/client/client.h"
#include "internal/commands/run.h"
#include "pkg/clifetch/test_host.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::commands {

using testtools::Answer;
using testtools::FakeKestrum;
using namespace std::chrono_literals;

// Starts at a fixed instant; every sleep is recorded and moves it on.
struct FakeClock {
  std::chrono::system_clock::time_point t = std::chrono::system_clock::from_time_t(1700000000);
  std::vector<std::chrono::nanoseconds> sleeps;

  runClock Clock() {
    runClock c;
    c.Sleep = [this](std::chrono::nanoseconds d) {
      sleeps.push_back(d);
      t += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    };
    c.Now = [this] { return t; };
    return c;
  }
};

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A new fake companion with no answers, a handle on it, empty streams and
  // a clock with no pauses.
  void Fresh() {
    fakeOwner = std::make_unique<FakeKestrum>();
    fake = fakeOwner.get();
    out.str("");
    err.str("");
    clock = FakeClock{};
    pkg::clifetch::Host host =
        pkg::clifetch::testing::FixedHost(pkg::clifetch::testing::Concat({"PATH=/usr/bin:/bin"}, fake->Env()));
    auto built = getAPIClientWithHost(host);
    ASSERT_TRUE(built.ok()) << built.error().Text();
    client = *built;
  }

  runContext Ctx(runOptions opts = {}) { return runContext{*client, out, err, opts, clock.Clock(), linkBase}; }

  // "METHOD PATH" of every call, "batch" for a batch call.
  std::vector<std::string> Requests() const {
    std::vector<std::string> keys;
    for (const auto& c : fake->Calls()) {
      auto a = c.Args();
      keys.push_back(a.size() >= 2 && a[1] == "--batch" ? "batch" : a.size() >= 3 ? a[1] + " " + a[2]
                                                                                  : "?");
    }
    return keys;
  }
  std::vector<std::string> Sleeps() const {
    std::vector<std::string> s;
    for (auto d : clock.sleeps) s.push_back(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms");
    return s;
  }

  std::unique_ptr<FakeKestrum> fakeOwner;
  FakeKestrum* fake = nullptr;
  ClientHandle client;
  std::ostringstream out, err;
  FakeClock clock;
  std::string linkBase;
};

}  // namespace drovan::commands

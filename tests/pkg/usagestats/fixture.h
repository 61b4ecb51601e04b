// Test doubles for the usage statistics: a fake environment, a fake clock,
// a recorder in place of the sender, and a temporary configuration directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/usagestats/internal.h"

namespace drovan::pkg::usagestats {

// State shared by the fakes and the tests. SetUp resets it, so a test may change it freely without
// cleaning up.
inline std::map<std::string, std::string> g_env;
inline int64_t g_now = 1700000000;
// Guards g_sent, because Observe can run the send on another thread than the test.
inline std::mutex g_sent_mu;
inline std::vector<Event> g_sent;

// The pointer leads into the map's own string and holds only until that entry is changed or
// erased.
inline const char* FakeGetenv(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}
inline int64_t FakeNow() { return g_now; }
// Keeps the event alone; endpoint, measurement ID and secret are dropped, so tests of those need
// the real sender.
inline void RecordSend(const std::string&, const std::string&, const std::string&, const Event& e) {
  std::lock_guard<std::mutex> lock(g_sent_mu);
  g_sent.push_back(e);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
// Permission bits together with setuid, setgid and sticky; 0 also stands for a file that cannot be
// examined.
inline unsigned Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
// Comparing the number before and after a write tells a replaced file from one rewritten in place.
inline ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A fresh temporary directory as $KESTRUM_CONFIG_DIR/.. with every seam
// replaced; the configuration directory itself does not exist yet.
class UsageStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/drovan-usagestats-XXXXXX";
    root_ = mkdtemp(tmpl);
    dir_ = root_ + "/kestrum";
    file_ = dir_ + "/config.json";
    g_env = {{"KESTRUM_CONFIG_DIR", dir_}};
    g_now = 1700000000;
    {
      std::lock_guard<std::mutex> lock(g_sent_mu);
      g_sent.clear();
    }
    // Tests assign to settings and randomHook directly; these copies let TearDown undo that.
    saved_ = settings;
    saved_random_ = randomHook;
    getenvHook = FakeGetenv;
    nowHook = FakeNow;
    sendHook = RecordSend;
  }
  void TearDown() override {
    settings = saved_;
    randomHook = saved_random_;
    sendHook = sendToGA;
    std::filesystem::remove_all(root_);
  }

  void WriteConfig(const std::string& text) {
    std::filesystem::create_directories(dir_);
    WriteFile(file_, text);
  }
  static void UsePublicCloud() {
    settings.publicCloudHost = "bi.public.test";
    settings.trialDomainPrefix = "trial-";
  }
  // Observes the event; gives what was sent for it, when exactly one event was.
  std::optional<Event> ObserveOne(const Event& e) {
    // Comparing counts, not expecting exactly one entry, lets a test observe several events in a
    // row.
    size_t before = Sent().size();
    Observe(e);
    std::vector<Event> sent = Sent();
    if (sent.size() != before + 1) return std::nullopt;
    return sent.back();
  }
  // Returns a copy, so the caller can inspect it without holding the lock.
  std::vector<Event> Sent() {
    std::lock_guard<std::mutex> lock(g_sent_mu);
    return g_sent;
  }
  // Leaves ServiceDomain, AnonymousID and SessionID empty for Observe to fill in.
  static Event Command(const std::string& command = "export") {
    Event e;
    e.Name = "drovan_command";
    e.AppVersion = "1.2.3";
    e.Command = command;
    e.DurationMS = 42;
    e.Success = true;
    e.ErrorCategory = "none";
    return e;
  }

  std::string root_, dir_, file_;
  Settings saved_{};
  RandomFunc saved_random_ = nullptr;
};

}  // namespace drovan::pkg::usagestats

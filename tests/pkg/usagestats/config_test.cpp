/*
 * Runs the config code on real files under a scratch directory, while g_env, g_now and randomHook
 * replace the environment, the clock and the random source. Observe is the full path: it finds and
 * loads the file, brings the anonymous id and session up to date, saves the file if that changed
 * something, and sends an event. A failure in finding, loading, making an id or saving means no
 * event, so many tests look at both Sent() and the file. Others call loadConfig, saveUsageStats or
 * ensureUsageStatsState directly. g_env must be set before these look for the file, since the
 * directory comes from it.
 */
#include <gmock/gmock.h>
#include <unistd.h>

#include "base/json/json.h"
#include "fixture.h"

namespace drovan::pkg::usagestats {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ConfigTest = UsageStatsTest;

TEST_F(ConfigTest, ConfigDirRule) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* want;
  };
  // KESTRUM_CONFIG_DIR comes first, is trimmed and cleaned, and may be relative: in "
  // /a//b/./c/../d/ " the empty part and the dot go and ".." cancels c, which leaves /a/b/d. A
  // blank value counts as unset. XDG_CONFIG_HOME and HOME count only when absolute.
  const Case cases[] = {
      {{{"KESTRUM_CONFIG_DIR", " /a//b/./c/../d/ "}, {"HOME", "/home/u"}}, "/a/b/d"},
      {{{"KESTRUM_CONFIG_DIR", "rel/./x/.."}}, "rel"},
      {{{"KESTRUM_CONFIG_DIR", "  "}, {"XDG_CONFIG_HOME", "/xdg/"}, {"HOME", "/home/u"}}, "/xdg/kestrum"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.config/kestrum"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/kestrum"},
      {{{"XDG_CONFIG_HOME", "relative"}}, ""},
      {{{"HOME", "relative-home"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    g_env = c.env;
    EXPECT_EQ(ConfigDir(), c.want) << ::testing::PrintToString(c.env);
  }
  g_env = {{"HOME", "/home/u"}};
  EXPECT_EQ(ConfigFilePath(), "/home/u/.config/kestrum/config.json");
}

TEST_F(ConfigTest, NoDirectoryAtAllSkipsStatisticsAndWritesNothingHere) {
  g_env = {{"KESTRUM_BASE_URL", "bi.example.com"}};
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // With root_ as the working directory, a file written under a relative path would land there and
  // be seen. The old directory is restored afterwards, since the whole process shares it.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  Observe(Command());
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(std::filesystem::is_empty(root_));
  EXPECT_FALSE(loadConfig().ok());
}

TEST_F(ConfigTest, NewFileAndDirectoryHoldOnlyTheState) {
  // Two levels deep, so that the parent's mode is checked as well as the last directory's.
  g_env["KESTRUM_CONFIG_DIR"] = dir_ + "/nested";
  g_env["KESTRUM_BASE_URL"] = "https://bi.example.com";
  Observe(Command());
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Mode(dir_), 0700u);
  EXPECT_EQ(Mode(dir_ + "/nested"), 0700u);
  std::string path = dir_ + "/nested/config.json";
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(ReadFile(path), "{\n  \"usage_stats\": {\n    \"anonymous_id\": \"" + Sent()[0].AnonymousID +
                                "\",\n    \"session_id\": 1700000000,\n    \"session_updated_at\": 1700000000\n  }\n}");
}

TEST_F(ConfigTest, NullFileReadsAsEmpty) {
  // JSON null stands for an empty object here, unlike an array or a text at the top level, which
  // are refused.
  WriteConfig(" null ");
  Result<configFile> cfg = loadConfig();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_TRUE(cfg->raw.empty());
  EXPECT_TRUE(cfg->Profiles.empty());
  g_env["KESTRUM_BASE_URL"] = "bi.example.com";
  Observe(Command());
  ASSERT_EQ(Sent().size(), 1u);
  Result<json::Value> after = json::Parse(ReadFile(file_));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->size(), 1u);
  EXPECT_TRUE(after->contains("usage_stats"));
}

TEST_F(ConfigTest, RewriteKeepsEveryOtherMemberModeAndNumberText) {
  // Top-level members come out sorted, members inside zeta keep their order, and number texts such
  // as 1.50 and 1E+2 are copied unchanged. Of the two alpha members the later wins. The
  // usage_stats object is rebuilt from the typed fields, so extra goes.
  WriteConfig(
      "{\"zeta\": {\"b\": 1, \"a\": [1.50, 12345678901234567890123, -0.0, 1E+2, 9007199254740993, {}, []]},\n"
      " \"profiles\": {\"p\": {\"base_url\": \"https://bi.example.com\", \"token\": \"t\\u00e9<&>\"}},\n"
      " \"alpha\": \"x<y&z \xE2\x80\xA8\",\n"
      " \"usage_stats\": {\"anonymous_id\": \"0123456789abcdef0123456789abcdef\", \"extra\": 1},\n"
      " \"alpha\": \"last wins\"}\n");
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  Observe(Command());
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].AnonymousID, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Mode(file_), 0640u);
  EXPECT_EQ(ReadFile(file_),
            "{\n"
            "  \"alpha\": \"last wins\",\n"
            "  \"profiles\": {\n"
            "    \"p\": {\n"
            "      \"base_url\": \"https://bi.example.com\",\n"
            "      \"token\": \"t\\u00e9\\u003c\\u0026\\u003e\"\n"
            "    }\n"
            "  },\n"
            "  \"usage_stats\": {\n"
            "    \"anonymous_id\": \"0123456789abcdef0123456789abcdef\",\n"
            "    \"session_id\": 1700000000,\n"
            "    \"session_updated_at\": 1700000000\n"
            "  },\n"
            "  \"zeta\": {\n"
            "    \"b\": 1,\n"
            "    \"a\": [\n"
            "      1.50,\n"
            "      12345678901234567890123,\n"
            "      -0.0,\n"
            "      1E+2,\n"
            "      9007199254740993,\n"
            "      {},\n"
            "      []\n"
            "    ]\n"
            "  }\n"
            "}");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(ConfigTest, EscapesInMemberTextsOfTheRewrite) {
  WriteConfig("{\"s\": \"a<b \xE2\x80\xA8 \xE2\x80\xA9\"}");
  configFile cfg = *loadConfig();
  // The session fields stay 0 and are left out of the saved object.
  cfg.UsageStats.AnonymousID = "id";
  ASSERT_FALSE(saveUsageStats(cfg));
  EXPECT_EQ(ReadFile(file_),
            "{\n  \"s\": \"a\\u003cb \\u2028 \\u2029\",\n  \"usage_stats\": {\n    \"anonymous_id\": \"id\"\n  }\n}");
}

TEST_F(ConfigTest, RewriteFollowsASymlinkToItsTarget) {
  std::filesystem::create_directories(dir_);
  std::string real = root_ + "/real-config.json";
  WriteFile(real, "{\"keep\": true}");
  ASSERT_EQ(chmod(real.c_str(), 0604), 0);
  // The target is resolved from the link's own directory, dir_. Replacing the file at the link's
  // path would turn the link into a plain file, so the rewrite has to go to the target.
  std::filesystem::create_symlink("../real-config.json", file_);
  g_env["KESTRUM_BASE_URL"] = "bi.example.com";
  Observe(Command());
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_symlink(file_));
  EXPECT_EQ(Mode(real), 0604u);
  Result<json::Value> after = json::Parse(ReadFile(real));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ((*after)["keep"], true);
  EXPECT_TRUE(after->contains("usage_stats"));
}

TEST_F(ConfigTest, FileThatDoesNotParseIsNeverTouched) {
  // Three kinds are refused: broken JSON, JSON that is no object, and known members of the wrong
  // type or range. 9223372036854775808 is one more than an int64_t can hold.
  const char* contents[] = {
      "",
      "{\"profiles\": ",
      "[1, 2]",
      "\"text\"",
      "{\"usage_stats\": {\"session_id\": \"1700000000\"}}",
      "{\"usage_stats\": {\"session_id\": 1.5}}",
      "{\"usage_stats\": {\"session_id\": 9223372036854775808}}",
      "{\"usage_stats\": []}",
      "{\"profiles\": [\"a\"]}",
      "{\"profiles\": {\"a\": \"x\"}}",
      "{\"profiles\": {\"a\": {\"is_default\": \"yes\"}}}",
      "{\"profiles\": {\"a\": {\"base_url\": 5}}}",
  };
  g_env["KESTRUM_BASE_URL"] = "bi.example.com";
  for (const char* text : contents) {
    WriteConfig(text);
    // A rewrite puts a new file in place, so the inode reveals even one with identical text.
    ino_t inode = Inode(file_);
    EXPECT_FALSE(loadConfig().ok()) << text;
    Observe(Command());
    EXPECT_TRUE(Sent().empty()) << text;
    EXPECT_EQ(ReadFile(file_), text);
    EXPECT_EQ(Inode(file_), inode) << text;
  }
}

TEST_F(ConfigTest, LoadConfigErrorsNameTheStep) {
  // Broken JSON fails in the first parse and a wrong member type in the second, and each has its
  // own prefix.
  WriteConfig("{");
  EXPECT_THAT(loadConfig().error().Text(), HasSubstr("parse config object: "));
  WriteConfig("{\"usage_stats\": {\"anonymous_id\": 1}}");
  EXPECT_THAT(loadConfig().error().Text(), HasSubstr("parse config: "));
  std::filesystem::remove(file_);
  std::filesystem::create_directories(file_);  // a directory where the file should be
  EXPECT_THAT(loadConfig().error().Text(), HasSubstr("read config: "));
}

TEST_F(ConfigTest, TypedRecordReadsProfilesAndState) {
  // A null member reads as its default, a null profile as an empty one, and an unknown member is
  // passed over.
  WriteConfig(R"({"profiles": {"a": {"base_url": "https://a.test", "domain": null, "is_default": true,
      "unknown": [1]}, "b": null}, "usage_stats": {"anonymous_id": "x", "session_id": 5,
      "session_updated_at": null}, "other": 1})");
  Result<configFile> cfg = loadConfig();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->raw.size(), 3u);
  // raw holds the JSON text of a top-level member, so the number compares as a string.
  EXPECT_EQ(cfg->raw["other"], "1");
  ASSERT_EQ(cfg->Profiles.size(), 2u);
  EXPECT_EQ(cfg->Profiles["a"].BaseURL, "https://a.test");
  EXPECT_TRUE(cfg->Profiles["a"].IsDefault);
  EXPECT_FALSE(cfg->Profiles["b"].IsDefault);
  EXPECT_EQ(cfg->UsageStats.AnonymousID, "x");
  EXPECT_EQ(cfg->UsageStats.SessionID, 5);
  EXPECT_EQ(cfg->UsageStats.SessionUpdatedAt, 0);
}

// ---- The session rule, with the fake clock. ----

TEST_F(ConfigTest, SessionRule) {
  struct Step {
    int64_t now;
    int64_t want_session;
    bool writes;
  };
  const int64_t t0 = 1700000000;
  // Each step starts from what the one before left in the file. The age counts from the last
  // update, not from the session's start: at t0 + 3601 the gap to t0 + 1800 is 1801, over the
  // limit of 1800.
  const Step steps[] = {
      {t0, t0, true},                       // first event: new session
      {t0, t0, false},                      // same second: nothing written
      {t0 + 1800, t0, true},                // exactly 1800 s: same session
      {t0 + 1800 + 1801, t0 + 3601, true},  // 1801 s: a new one
      {t0 + 100, t0 + 3601, true},          // clock went back: kept
  };
  g_env["KESTRUM_BASE_URL"] = "bi.example.com";
  std::string anonymous;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now - t0);
    g_now = s.now;
    ino_t before = Inode(file_);
    std::optional<Event> got = ObserveOne(Command());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->SessionID, s.want_session);
    EXPECT_EQ(Inode(file_) != before, s.writes);
    Result<configFile> cfg = loadConfig();
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->UsageStats.SessionID, s.want_session);
    EXPECT_EQ(cfg->UsageStats.SessionUpdatedAt, s.now);
    if (anonymous.empty()) anonymous = got->AnonymousID;
    EXPECT_EQ(got->AnonymousID, anonymous);
  }
}

TEST_F(ConfigTest, StateRepairs) {
  struct Case {
    const char* name;
    usageStatsConfig in;
    bool new_id;
    int64_t want_session;
  };
  // Id and session are repaired separately. A blank id is replaced while its session, updated 100
  // s earlier, goes on; a missing update time or a negative start gives a new session and keeps
  // the id.
  const Case cases[] = {
      {"session without update time", {"0123456789abcdef0123456789abcdef", 1699990000, 0}, false, g_now},
      {"blank id", {"   ", 1699999000, 1699999900}, true, 1699999000},
      {"negative session", {"0123456789abcdef0123456789abcdef", -5, 1699999900}, false, g_now},
  };
  for (const Case& c : cases) {
    configFile cfg;
    cfg.UsageStats = c.in;
    usageState st = ensureUsageStatsState(cfg);
    ASSERT_TRUE(st.ok) << c.name;
    EXPECT_EQ(st.sessionID, c.want_session) << c.name;
    if (c.new_id) {
      EXPECT_THAT(st.anonymousID, MatchesRegex("[0-9a-f]{32}")) << c.name;
    } else {
      EXPECT_EQ(st.anonymousID, c.in.AnonymousID) << c.name;
    }
    EXPECT_EQ(cfg.UsageStats.SessionUpdatedAt, g_now) << c.name;
  }
}

TEST_F(ConfigTest, RandomSourceFailureMeansNoEventAndNoWrite) {
  randomHook = [](unsigned char*, size_t) { return Error::New("entropy exhausted"); };
  EXPECT_EQ(randomID().error().Text(), "entropy exhausted");
  g_env["KESTRUM_BASE_URL"] = "bi.example.com";
  Observe(Command());
  // The hook is global and would make the randomID calls below fail, so it is put back first.
  randomHook = saved_random_;
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(std::filesystem::exists(file_));
  Result<std::string> id = randomID();
  ASSERT_TRUE(id.ok());
  EXPECT_THAT(*id, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(*id, *randomID());
}

TEST_F(ConfigTest, UnwritableLocationMeansNoEvent) {
  std::filesystem::create_directories(root_);
  WriteFile(root_ + "/blocker", "");
  // Creating a directory below a file fails even for root, whom missing permissions would not
  // stop.
  g_env["KESTRUM_CONFIG_DIR"] = root_ + "/blocker/kestrum";  // a parent that is a file
  g_env["KESTRUM_BASE_URL"] = "bi.example.com";
  Observe(Command());
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace drovan::pkg::usagestats

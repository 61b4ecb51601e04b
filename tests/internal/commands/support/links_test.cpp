#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/commands/support/links.h"

namespace drovan::commands {
namespace {

json::Value J(const char* text) { return *json::Parse(text); }

TEST(LinksTest, PrintETLLocation) {
  struct Case {
    std::string base, id;
    const char* record;  // nullptr: no record
    std::string want;
  };
  const Case cases[] = {
      {"https://bi/", "f1", R"({"dirPath":[{"dirName":" A "},{"dirName":""},"x",{"dirName":"B"}],"parentDirPath":"P"})",
       "  链接: https://bi/data-flow/f1/details/datasets\n  路径: A>B\n"},
      {"https://bi", "f 1", R"({"dirPath":[{"dirName":7}],"parentDirPath":"  根目录>子目录 "})",
       "  链接: https://bi/data-flow/f%201/details/datasets\n  路径: 根目录>子目录\n"},
      {"https://bi", "f1", R"({"dirPath":{"dirName":"A"},"parentDirPath":5})",
       "  链接: https://bi/data-flow/f1/details/datasets\n"},
      {"https://bi", "f1", nullptr, "  链接: https://bi/data-flow/f1/details/datasets\n"},
      {"", "f1", R"({"name":"x"})", ""},
      {"https://bi", "  ", R"({"parentDirPath":"P"})", "  路径: P\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    json::Value record = c.record ? J(c.record) : json::Value();
    printETLLocation(out, c.base, c.id, c.record ? &record : nullptr);
    EXPECT_EQ(out.str(), c.want) << (c.record ? c.record : "(none)");
  }
}

TEST(LinksTest, DirectoryLinks) {
  std::ostringstream out;
  printETLDirLink(out, "https://bi", "d/9");
  printETLDirLink(out, "https://bi", "");
  printETLDirLink(out, "", "d9");
  EXPECT_EQ(out.str(), "  目录链接: https://bi/data-center/data-flow/d%2F9\n");

  EXPECT_EQ(dirLink("https://bi", "DATA_SET", "d1"), "https://bi/data-center/data-sets/d1");
  EXPECT_EQ(dirLink("https://bi", "ETL", "d1"), "https://bi/data-center/data-flow/d1");
  EXPECT_EQ(dirLink("https://bi", "data_set", "d1"), "https://bi/data-center/data-flow/d1");
  EXPECT_EQ(dirLink("", "DATA_SET", "d1"), "");
}

// A command's one-operation client, the companion-client handle that
// implements it, and a test double that does too.
struct Client {
  virtual ~Client() = default;
};
struct Handle : Client {
  std::string identityBase;
};
struct OtherClient : Client {};

TEST(LinksTest, ResourceLinkBaseAsksTheHandleWhenThereIsOne) {
  auto identityBase = [](const Handle& h) { return h.identityBase; };
  std::map<std::string, std::string> env = {{"KESTRUM_BASE_URL", " https://env.example// "}};
  auto getenv = [&](const char* name) { return env.count(name) ? env[name] : std::string(); };

  Handle h;
  h.identityBase = "https://identity.example/";
  EXPECT_EQ(resourceLinkBase<Handle>(static_cast<const Client&>(h), identityBase, getenv), "https://identity.example");
  // A handle whose identity has no base address gives none, whatever the
  // environment says.
  h.identityBase = "";
  EXPECT_EQ(resourceLinkBase<Handle>(static_cast<const Client&>(h), identityBase, getenv), "");

  OtherClient other;
  EXPECT_EQ(resourceLinkBase<Handle>(static_cast<const Client&>(other), identityBase, getenv), "https://env.example");
}

}  // namespace
}  // namespace drovan::commands

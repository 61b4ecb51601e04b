#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/commands/support/links.h"

namespace drovan::commands {
namespace {

// Link builders that show which builder was asked with what.
class FakeLinks : public LinkBuilder {
 public:
  std::string ETL(std::string_view base, std::string_view id) const override { return Link(base, "etl", id); }
  std::string ETLDir(std::string_view base, std::string_view id) const override { return Link(base, "etldir", id); }
  std::string DatasetDir(std::string_view base, std::string_view id) const override {
    return Link(base, "dsdir", id);
  }
  std::string DirPath(const json::Value& v) const override {
    std::string out;
    if (!v.is_array()) return out;
    for (const auto& e : v) {
      if (!e.is_object() || !e.contains("dirName") || !e["dirName"].is_string()) continue;
      if (!out.empty()) out += ">";
      out += e["dirName"].get<std::string>();
    }
    return out;
  }

 private:
  static std::string Link(std::string_view base, std::string_view kind, std::string_view id) {
    if (base.empty() || id.empty()) return "";
    return std::string(base) + "/" + std::string(kind) + "/" + std::string(id);
  }
};

json::Value J(const char* text) { return *json::Parse(text); }

TEST(LinksTest, PrintETLLocation) {
  FakeLinks links;
  struct Case {
    std::string base, id;
    const char* record;  // nullptr: no record
    std::string want;
  };
  const Case cases[] = {
      {"https://bi", "f1", R"({"dirPath":[{"dirName":"A"},{"dirName":"B"}],"parentDirPath":"P"})",
       "  链接: https://bi/etl/f1\n  路径: A>B\n"},
      {"https://bi", "f1", R"({"dirPath":[{"dirName":7}],"parentDirPath":"  根目录>子目录 "})",
       "  链接: https://bi/etl/f1\n  路径: 根目录>子目录\n"},
      {"https://bi", "f1", R"({"parentDirPath":5})", "  链接: https://bi/etl/f1\n"},
      {"https://bi", "f1", nullptr, "  链接: https://bi/etl/f1\n"},
      {"", "f1", R"({"name":"x"})", ""},
      {"", "f1", R"({"parentDirPath":"P"})", "  路径: P\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    json::Value record = c.record ? J(c.record) : json::Value();
    printETLLocation(out, links, c.base, c.id, c.record ? &record : nullptr);
    EXPECT_EQ(out.str(), c.want) << (c.record ? c.record : "(none)");
  }
}

TEST(LinksTest, DirectoryLinks) {
  FakeLinks links;
  std::ostringstream out;
  printETLDirLink(out, links, "https://bi", "d9");
  printETLDirLink(out, links, "https://bi", "");
  EXPECT_EQ(out.str(), "  目录链接: https://bi/etldir/d9\n");

  EXPECT_EQ(dirLink(links, "https://bi", "DATA_SET", "d1"), "https://bi/dsdir/d1");
  EXPECT_EQ(dirLink(links, "https://bi", "ETL", "d1"), "https://bi/etldir/d1");
  EXPECT_EQ(dirLink(links, "https://bi", "data_set", "d1"), "https://bi/etldir/d1");
  EXPECT_EQ(dirLink(links, "", "DATA_SET", "d1"), "");
}

// A command's one-operation client, the companion-client handle that
// implements it, and a test double that does too.
struct Client {
  virtual ~Client() = default;
};
struct Handle : Client {
  std::string base;
};
struct OtherClient : Client {};
struct BaseLinks {
  std::string BaseURL(const Handle* h) const { return h ? "handle:" + h->base : "env"; }
};

TEST(LinksTest, ResourceLinkBaseAsksTheHandleWhenThereIsOne) {
  Handle h;
  h.base = "https://bi";
  OtherClient other;
  EXPECT_EQ((resourceLinkBase<Handle>(static_cast<const Client&>(h), BaseLinks{})), "handle:https://bi");
  EXPECT_EQ((resourceLinkBase<Handle>(static_cast<const Client&>(other), BaseLinks{})), "env");
}

}  // namespace
}  // namespace drovan::commands

// The hidden conversion commands through the real program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Ran {
  int status = -1;
  std::string out, err;
};

class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/drovan_convert_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "config");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with no companion reachable (empty PATH, no KESTRUM_PATH).
  Ran Drovan(const std::string& args) {
    std::string cmd = "cd '" + dir_.string() + "' && env -i PATH=/nonexistent KESTRUM_CONFIG_DIR='" +
                      (dir_ / "config").string() + "' KESTRUM_USAGE_STATS=0 '" + DROVAN_BINARY + "' " + args +
                      " >out 2>err";
    int rc = std::system(cmd.c_str());
    return Ran{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(dir_ / "out"), ReadFile(dir_ / "err")};
  }

  void Script(const std::string& sub, const std::string& text) {
    fs::create_directories(dir_ / sub);
    std::ofstream(dir_ / sub / "etl.go") << text;
  }

  fs::path dir_;
};

const char kScript[] =
    "package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node {\n"
    "\tin := BasicInputDataset(\"id_in1\", \"订单\", \"ds_orders\", []Field{{Name: \"amount\", Type: FieldTypeLONG}}, "
    "Position{X: 0, Y: 0})\n\treturn []Node{in}\n}\n";

TEST_F(Convert, Go2JSONPrintsTheDocumentWithoutACompanion) {
  Script("etl", kScript);
  Ran r = Drovan("go2json --script-dir etl");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.back(), '}');  // no line break added
  EXPECT_NE(r.out.find("\"inputDsId\": \"ds_orders\""), std::string::npos);
  EXPECT_NE(r.err.find("ds_orders"), std::string::npos);  // the meta.json notice goes to stderr

  Ran toFile = Drovan("go2json --script-dir etl --output doc.json");
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(ReadFile(dir_ / "doc.json"), r.out);
}

TEST_F(Convert, Go2JSONScriptErrorWritesNothing) {
  Script("bad", "package main\n\nfunc DefineETL() []Node {\n");
  Ran r = Drovan("go2json --script-dir bad --output doc.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: 脚本执行失败: ", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "doc.json"));
}

}  // namespace

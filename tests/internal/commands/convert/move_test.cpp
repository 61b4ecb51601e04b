// json2go's last step: the generated files go from the temporary directory
// into the output directory whole, by rename, or by copy across file
// systems, and nothing of an earlier file or a temporary one is left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

fs::path MakeTemp(const std::string& parent) {
  std::string tmpl = parent + "/drovan_move_test_XXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr) << parent;
  return made ? fs::path(made) : fs::path();
}

struct Dirs {
  fs::path temp, out;
};

// Fills the temporary directory and an output directory holding files of
// the same names (one a symbolic link) and one of its own; moves; checks
// what the output directory holds afterwards.
void ExpectMoved(const Dirs& d) {
  Write(d.temp / "etl.go", "package main\n");
  Write(d.temp / "meta.json", "{}");
  Write(d.temp / "node_1.sql", "SELECT 1");
  Write(d.out / "etl.go", "old script");
  Write(d.out / "other.txt", "kept");
  Write(d.out / "target.sql", "link target");
  fs::create_symlink("target.sql", d.out / "node_1.sql");

  auto moved = moveImportArtifacts(d.temp.string(), d.out.string());
  ASSERT_TRUE(moved.ok()) << moved.error().Text();
  EXPECT_EQ(*moved, (std::set<std::string>{"etl.go", "meta.json", "node_1.sql"}));
  EXPECT_EQ(Read(d.out / "etl.go"), "package main\n");
  EXPECT_EQ(Read(d.out / "meta.json"), "{}");
  // The link is replaced, not written through.
  EXPECT_FALSE(fs::is_symlink(d.out / "node_1.sql"));
  EXPECT_EQ(Read(d.out / "node_1.sql"), "SELECT 1");
  EXPECT_EQ(Read(d.out / "target.sql"), "link target");
  EXPECT_EQ(Read(d.out / "other.txt"), "kept");
  // No temporary file is left beside them.
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(d.out)) {
    (void)e;
    ++n;
  }
  EXPECT_EQ(n, 5u);
  struct stat st;
  ASSERT_EQ(::stat((d.out / "etl.go").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
}

TEST(MoveImportArtifactsTest, SameFileSystem) {
  fs::path root = MakeTemp("/tmp");
  Dirs d{root / ".import-tmp-x", root / "out"};
  fs::create_directory(d.temp);
  fs::create_directory(d.out);
  ExpectMoved(d);
  fs::remove_all(root);
}

TEST(MoveImportArtifactsTest, AcrossFileSystemsTheFilesAreCopied) {
  struct stat a, b;
  if (::stat("/dev/shm", &a) != 0 || ::stat("/tmp", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "/dev/shm and /tmp are not two file systems here";
  fs::path temp = MakeTemp("/dev/shm"), out = MakeTemp("/tmp");
  ExpectMoved({temp, out});
  fs::remove_all(temp);
  fs::remove_all(out);
}

}  // namespace
}  // namespace drovan::commands

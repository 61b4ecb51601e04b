// Runs the Go program corpus: each program under run/ must print (with
// println, to the error stream) exactly what `go run` printed, kept in the
// .out file beside it; each program under invalid/ must be refused before
// it runs, with the errors its ERROR comments name (the first one first;
// nothing else where it says "Only the marked errors.").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "gointerp/interp.h"

namespace drovan::gointerp {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> Programs(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(DROVAN_FIXTURES) / "gointerp" / dir))
    if (e.path().extension() == ".go") out.push_back(e.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

class RunCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(RunCorpus, PrintsWhatGoPrints) {
  fs::path dir = fs::path(DROVAN_FIXTURES) / "gointerp" / "run";
  std::string src = ReadFile(dir / (GetParam() + ".go"));
  std::string want = ReadFile(dir / (GetParam() + ".out"));
  std::ostringstream err;
  Options opts;
  opts.stderr_stream = &err;
  Interpreter in(opts);
  Error e = in.Eval(src);
  ASSERT_FALSE(e) << e.Text();
  auto m = in.Lookup("main.main");
  ASSERT_TRUE(m.ok()) << m.error().Text();
  auto r = in.Call(m->value, {});
  ASSERT_TRUE(r.ok()) << r.error().Text() << "\noutput so far:\n"
                      << err.str();
  EXPECT_EQ(err.str(), want);
}

INSTANTIATE_TEST_SUITE_P(Programs, RunCorpus, ::testing::ValuesIn(Programs("run")),
                         [](const auto& info) { return info.param; });

class InvalidCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(InvalidCorpus, RefusedWithPosition) {
  fs::path dir = fs::path(DROVAN_FIXTURES) / "gointerp" / "invalid";
  std::string src = ReadFile(dir / (GetParam() + ".go"));
  // The expected errors: `// ERROR col=N "fragment"` on each offending
  // line (several `col=N "fragment"` for a line with several errors); the
  // first one is the first error reported.
  std::istringstream lines(src);
  std::string line;
  int n = 0;
  struct Mark {
    std::string where, fragment;
  };
  std::vector<Mark> marks;
  std::regex mark(R"re(col=(\d+) "((?:[^"\\]|\\.)*)")re");
  while (std::getline(lines, line)) {
    ++n;
    size_t at = line.find("// ERROR ");
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at);
    for (std::sregex_iterator it(rest.begin(), rest.end(), mark), end; it != end; ++it) {
      const std::smatch& m = *it;
      // \" \n \t stand for themselves in the fragment.
      std::string fragment;
      const std::string raw = m[2].str();
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
          fragment += raw[i];
          continue;
        }
        char c = raw[++i];
        fragment += c == 'n' ? '\n' : c == 't' ? '\t'
                                               : c;
      }
      marks.push_back({"etl.go:" + std::to_string(n) + ":" + m[1].str() + ": ", fragment});
    }
  }
  ASSERT_FALSE(marks.empty()) << "no ERROR comment";
  std::ostringstream err;
  Options opts;
  opts.stderr_stream = &err;
  opts.max_errors = std::max(opts.max_errors, static_cast<int>(marks.size()));
  Interpreter in(opts);
  Error e = in.Eval(src);
  ASSERT_TRUE(e) << "accepted";
  std::string first = e.Text().substr(0, e.Text().find('\n'));
  EXPECT_EQ(first.rfind(marks[0].where, 0), 0u) << e.Text();
  // One entry per reported error, with its continuation lines.
  std::vector<std::string> reported;
  std::istringstream text(e.Text());
  while (std::getline(text, line)) {
    if (reported.empty() || line.rfind("etl.go:", 0) == 0) reported.emplace_back();
    reported.back() += line + "\n";
  }
  for (const Mark& mk : marks) {
    bool found = false;
    for (const std::string& r : reported)
      if (r.rfind(mk.where, 0) == 0 && r.find(mk.fragment) != std::string::npos) found = true;
    EXPECT_TRUE(found) << mk.where << mk.fragment << "\nnot in:\n"
                       << e.Text();
  }
  // A program that says so has no error but the marked ones (as Go, which
  // reports no follow-on errors).
  if (src.find("// Only the marked errors.") != std::string::npos) {
    EXPECT_EQ(reported.size(), marks.size()) << e.Text();
  }
  EXPECT_EQ(err.str(), "") << "nothing may run";
}

INSTANTIATE_TEST_SUITE_P(Programs, InvalidCorpus, ::testing::ValuesIn(Programs("invalid")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace drovan::gointerp

// A Host for tests: a fixed environment, a chosen "running program" path,
// children run for real.
#pragma once

#include <string>
#include <vector>

#include "pkg/clifetch/clifetch.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::pkg::clifetch::testing {

inline Host FixedHost(std::vector<std::string> env, std::string executable = "/nonexistent/drovan") {
  Host h = Host::System();
  h.environ = [env] { return env; };
  h.executable = [executable]() -> Result<std::string> { return executable; };
  return h;
}

inline std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A client of the fake with request metadata as the program sets it.
inline std::shared_ptr<Client> FakeClient(const testtools::FakeKestrum& fake, std::vector<std::string> extra_env = {},
                                          const std::string& bin = "",
                                          std::vector<ClientOption> options = {
                                              WithRequestMetadata("drovan", "etl.preview")}) {
  auto c = NewWithHost(FixedHost(Concat(Concat({"PATH=/usr/bin:/bin"}, fake.Env(bin)), extra_env)), options);
  return c.ok() ? *c : nullptr;
}

}  // namespace drovan::pkg::clifetch::testing

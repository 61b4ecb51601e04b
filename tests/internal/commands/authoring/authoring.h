// What the tests of create, edit and the local road share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json/json.h"
#include "internal/commands/json_literal.h"
#include "internal/commands/program/program.h"
#include "testutil/tempdir.h"

namespace drovan::testprogram {

// The directory trees that create checks: 根目录>日报 (e1) for flows,
// 数据集>ODS (d1) for datasets; the workflow tree cannot be read.
inline void AnswerTrees(testtools::FakeKestrum& fake) {
  fake.On("GET", "/api/directory/ETL/authorized-tree",
          testtools::Answer::Ok(R"({"response":{"id":"r","name":"根目录","contents":[{"id":"e1","name":"日报"}]}})"));
  fake.On("GET", "/api/directory/DATA_SET/authorized-tree",
          testtools::Answer::Ok(R"({"id":"dr","name":"数据集","contents":[{"dirId":"d1","name":"ODS"}]})"));
  fake.On("GET", "/api/directory/MASTER_FLOW/authorized-tree", testtools::Answer::Fail("Error: forbidden\n"));
}

inline const std::vector<std::string> kTreeRequests = {"GET /api/directory/ETL/authorized-tree",
                                                       "GET /api/directory/DATA_SET/authorized-tree",
                                                       "GET /api/directory/MASTER_FLOW/authorized-tree"};

inline json::Value ParseFile(const std::string& path) { return commands::testing::J(testutil::ReadAll(path)); }

}  // namespace drovan::testprogram

// The JSON value of a test's literal text; a parse failure fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"

namespace drovan::runner::importer {

inline json::Value J(const std::string& text) {
  auto r = json::Parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : json::Value::object();
}

}  // namespace drovan::runner::importer

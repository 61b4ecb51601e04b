// Restoring the platform binding of re-created output nodes before a save:
// an exported output node that is unbound, has an id the platform flow does
// not know and plans exactly the directory and name of exactly one bound
// platform output takes over that output's node id, so the merge keeps its
// dataset binding.
#pragma once

#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "internal/commands/saveimpact/impact.h"

namespace drovan::commands {

struct reconciledFlow {
  json::Value flow;  // the reconciled copy of the local flow
  std::vector<outputBindingReconciliation> records;
};

// Works on a deep copy of `local`; neither argument is changed. Fails only
// when the copy cannot be made.
Result<reconciledFlow> reconcileExportedOutputBindings(const json::Value& baseline, const json::Value& local);

// A deep copy through the JSON text, or "复制 ETL 导出结果失败: <cause>".
Result<json::Value> cloneETLMap(const json::Value& obj);

}  // namespace drovan::commands

// The save pipeline's merge of the local export into the platform's flow.
#pragma once

#include "pkg/etlmerge/etlmerge.h"

namespace drovan::etlmerge {

// The payload to save: `local`'s nodes laid over `base` (see
// pkg::etlmerge::MergeETLActions). `local` must be a copy the caller owns.
Result<json::Value> Merge(const json::Value& base, json::Value& local);

}  // namespace drovan::etlmerge

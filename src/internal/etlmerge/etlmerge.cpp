/*
 * Passes both arguments straight to pkg::etlmerge::MergeETLActions and returns its result.
 */
#include "internal/etlmerge/etlmerge.h"

namespace drovan::etlmerge {

Result<json::Value> Merge(const json::Value& base, json::Value& local) {
  return pkg::etlmerge::MergeETLActions(base, local);
}

}  // namespace drovan::etlmerge

/*
 * Checks the summary that NewReport derives from its diagnostics and save impact, and the exact
 * JSON that ToJSON yields for it. Comparing whole texts also fixes the order of the keys and which
 * members are left out when empty.
 */
#include "internal/runner/diagnostics/diagnostics.h"

#include <gtest/gtest.h>

namespace drovan::runner::diagnostics {
namespace {

TEST(Report, EmptyReportWithoutImpact) {
  Report r = NewReport("save", "", {});
  // An empty flow id and a missing impact leave out flowId, riskLevel and saveImpact, while the
  // empty diagnostics list is still written.
  EXPECT_EQ(json::Marshal(ToJSON(r)),
            R"({"version":"1.0","command":"save","summary":{"errorCount":0,"warningCount":0,"infoCount":0,)"
            R"("blocking":false},"diagnostics":[]})");
}

TEST(Report, CountsBlockingAndNormalisedImpact) {
  Diagnostic warn{"save.output_binding_risk", PhaseSavePlan, SeverityWarning, true};
  warn.NodeID = "id_1";
  warn.Message = "<out>";
  warn.Remediation = "r";
  // This severity belongs to none of the three counters, yet the entry is still written to the
  // output.
  Diagnostic other{"x", PhaseSavePlan, "note", false};
  Report r = NewReport("save", "f1", {warn, other}, {WithSaveImpact(SaveImpact{})});
  EXPECT_EQ(r.Summary.WarningCount, 1);
  EXPECT_EQ(r.Summary.ErrorCount + r.Summary.InfoCount, 0);
  // One blocking diagnostic is enough; the second one does not block.
  EXPECT_TRUE(r.Summary.Blocking);
  EXPECT_EQ(r.Summary.RiskLevel, "none");
  EXPECT_EQ(json::MarshalIndent(ToJSON(r)) + "\n",
            R"({
  "version": "1.0",
  "command": "save",
  "flowId": "f1",
  "summary": {
    "errorCount": 0,
    "warningCount": 1,
    "infoCount": 0,
    "blocking": true,
    "riskLevel": "none"
  },
  "diagnostics": [
    {
      "id": "save.output_binding_risk",
      "phase": "save_plan",
      "severity": "warning",
      "blocking": true,
      "nodeId": "id_1",
      "message": "\u003cout\u003e",
      "remediation": "r"
    },
    {
      "id": "x",
      "phase": "save_plan",
      "severity": "note",
      "blocking": false,
      "message": "",
      "remediation": ""
    }
  ],
  "saveImpact": {
    "addedActions": [],
    "removedActions": [],
    "changedActions": [],
    "inputListenerChanges": [],
    "outputBindingChanges": [],
    "outputSchemaChanges": [],
    "opaqueMetadataChanges": [],
    "riskLevel": "none"
  }
}
)");
}

TEST(Report, PlacementsAndDetailsOnlyWhenPresent) {
  SaveImpact s;
  s.RiskLevel = RiskHigh;
  s.ChangedActionDetails = {"d"};
  // The three empty texts must not show up as keys in the JSON below.
  s.Placements = {Placement{"output", "id_o", "", "dir1", "", true, "ds1", ""}};
  Report r = NewReport("save", "f", {}, {WithSaveImpact(s)});
  // The summary takes its risk level from the impact, even with no diagnostics.
  EXPECT_EQ(r.Summary.RiskLevel, "high");
  EXPECT_EQ(json::Marshal(ToJSON(*r.SaveImpact)),
            R"({"addedActions":[],"removedActions":[],"changedActions":[],"changedActionDetails":["d"],)"
            R"("inputListenerChanges":[],"outputBindingChanges":[],"outputSchemaChanges":[],"opaqueMetadataChanges":[],)"
            R"("placements":[{"kind":"output","nodeId":"id_o","dirId":"dir1","existing":true,"datasetId":"ds1"}],)"
            R"("riskLevel":"high"})");
}

}  // namespace
}  // namespace drovan::runner::diagnostics

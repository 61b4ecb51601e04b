// Input-schema preparation: reads the current schema of every input dataset
// of an exported flow document from the platform, refuses declared field
// types that the platform cannot deliver (a STRING column declared as
// anything else), and builds a prepared copy whose declared field lists are
// replaced by the platform's. The given document is never changed.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "base/json/members.h"
#include "pkg/clifetch/api.h"

namespace drovan::commands {

// A dataset's schema as the platform reports it.
struct inputDatasetSchema {
  // Field objects ("name", "type", "fieldOrigin", "joinability", and "alias",
  // "fdId", "calculationType" when they apply): physical columns, then
  // virtual columns, each in the platform's order.
  std::vector<json::Value> fields;
  // Every name form of a column to its normalized type; later columns win.
  std::map<std::string, std::string> typesByName;
  // Field id to the column's display name (alias, else name).
  std::map<std::string, std::string> runtimeAliases;
};

// Reads one dataset with Do. When the same client value is also a
// datasetSchemaBatchClient, all reads of one call go into one batch.
using datasetSchemaClient = pkg::clifetch::APIClient;
using datasetSchemaBatchClient = pkg::clifetch::BatchClient;

// The prepared copy of an exported flow document, or an error (the
// collected type problems, or a failed read naming its dataset).
Result<json::Value> prepareExportedInputSchemas(const datasetSchemaClient& client, const json::Value& doc);

// Dataset id to schema for every id of collectInputSchemaDatasetIDs.
Result<std::map<std::string, inputDatasetSchema>> fetchInputDatasetSchemas(const datasetSchemaClient& client,
                                                                           const json::Value& doc);

// The dataset ids to read, in request order without repeats: those of the
// "inputs" entries ("dsId", else "inputDsId"), then those of "INPUT_DATASET"
// nodes of "meta" ("inputDsId", else "dsId") that declare no fields.
std::vector<std::string> collectInputSchemaDatasetIDs(const json::Value& doc);

// The schema in one dataset reply ("columns", then "virtualColumns").
Result<inputDatasetSchema> parseInputDatasetSchema(std::string_view reply);
void addDatasetSchemaFields(inputDatasetSchema& schema, const json::Value& columns, const std::string& origin);

// Copies of the schema's fields sorted by "name".
json::Value schemaFieldList(const inputDatasetSchema& schema);

// The platform's type name: "STRING", "INT", "LONG", "BOOL", "DATE",
// "TIMESTAMP", "ARRAY", else the trimmed, upper-cased name itself.
std::string normalizeInputSchemaType(std::string_view type);
std::string normalizeInputSchemaFieldName(std::string_view name);

// Sets the record's "relativeFieldAlias" to a new object: its current
// members (when it is an object) overlaid with `aliases`.
void mergeRuntimeFieldAliases(json::Value& record, const std::map<std::string, std::string>& aliases);

}  // namespace drovan::commands

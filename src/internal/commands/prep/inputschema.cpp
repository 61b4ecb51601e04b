/*
 * Replaces the field lists declared in an exported flow with the schemas the platform reports,
 * after checking the declared types against them. Dataset ids are collected from the document,
 * read in one batch or one by one, and parsed into schemas keyed by id. The preparation then walks
 * "inputs" first and "meta" second, and a shared set of prepared ids tells the second walk which
 * nodes to refill. Ids and replies are paired by position, so their order must be kept between
 * those steps.
 */
#include "internal/commands/prep/inputschema.h"

#include <algorithm>
#include <set>

#include "base/text/strconv.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "internal/commands/prep/members.h"
#include "internal/commands/support/replies.h"
#include "internal/runner/fields/fields.h"

namespace drovan::commands {
namespace {

using prepdetail::memberOf;
using prepdetail::objectElementsOf;
using SchemaMap = std::map<std::string, inputDatasetSchema>;

const std::string kInputDataset = "INPUT_DATASET";

// Entries and nodes prefer opposite keys: with both present, an entry uses "dsId" while a node
// uses "inputDsId". Collection and preparation must go through the same two helpers, or an id
// would be read under one value and looked up under another.
std::string inputEntryDatasetID(const json::Value& entry) { return json::FirstTextOf(entry, {"dsId", "inputDsId"}, json::Trim::kSpace); }
std::string nodeDatasetID(const json::Value& node) { return json::FirstTextOf(node, {"inputDsId", "dsId"}, json::Trim::kSpace); }
bool isInputDatasetNode(const json::Value& node) { return json::FirstTextOf(node, {"type"}, json::Trim::kSpace) == kInputDataset; }

// An empty list counts as undeclared, so such a node still has its schema read and filled in.
bool hasDeclaredFields(const json::Value& node) {
  const json::Value& fields = memberOf(node, "fields");
  return fields.is_array() && !fields.empty();
}

// Escaping keeps characters such as a slash inside the id from splitting the path.
std::string datasetPath(const std::string& id) { return "/api/data-source/" + url::PathEscape(id); }

Error datasetError(const std::string& id, const Error& cause) {
  return Error::Wrap("校验输入数据集 " + id + " 字段类型失败", cause);
}

// The reply texts of the reads, one per id, in id order.
Result<std::vector<std::string>> readDatasets(const datasetSchemaClient& client, const std::vector<std::string>& ids) {
  std::vector<std::string> replies;
  // The client's runtime type chooses the route; a client without batch support falls through to
  // single reads.
  if (const auto* batch = dynamic_cast<const datasetSchemaBatchClient*>(&client)) {
    std::vector<pkg::clifetch::BatchRequest> requests;
    for (const std::string& id : ids) requests.push_back({"GET", datasetPath(id), "", {}, ""});
    auto results = batch->DoBatch(requests, true);
    if (!results.ok()) return Error::Wrap("校验输入数据集字段类型失败", results.error());
    if (results->size() != ids.size()) {
      // A batch gives one result per request; anything else is not read.
      return Error::New("校验输入数据集字段类型失败: batch returned " + std::to_string(results->size()) +
                        " results for " + std::to_string(ids.size()) + " requests");
    }
    // Result i belongs to id i, which is why the count is checked first. The first failed item
    // ends the read and is reported under its own dataset id.
    for (size_t i = 0; i < ids.size(); ++i) {
      const pkg::clifetch::BatchResult& r = (*results)[i];
      if (r.Err) return datasetError(ids[i], r.Err);
      replies.push_back(r.Body);
    }
    return replies;
  }
  // Reads run in list order and stop at the first failure, so later datasets are not requested.
  for (const std::string& id : ids) {
    auto reply = client.Do("GET", datasetPath(id), "");
    if (!reply.ok()) return datasetError(id, reply.error());
    replies.push_back(std::move(*reply));
  }
  return replies;
}

std::string typeProblem(const std::string& datasetID, const std::string& name, const std::string& declared) {
  return "输入数据集 " + datasetID + " 字段 " + text::Quote(name) + " 服务端类型为 STRING，但 BasicInputDataset 声明为 " +
         declared + "；请保持输入字段为 STRING，并用 BasicCalculator/SQL 显式解析成新数值列";
}

Error collectedProblems(const std::vector<std::string>& problems) {
  std::string out = "❌ 输入数据集字段类型校验失败，发现" + std::to_string(problems.size()) + "个问题:\n";
  for (size_t i = 0; i < problems.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + problems[i] + "\n";
  // Drops the last newline; the heading already ends in one, so the string is not empty even with
  // no problems.
  out.pop_back();
  return Error::New(std::move(out));
}

}  // namespace

// Types are compared in this normalized form on both the platform and the declared side.
std::string normalizeInputSchemaType(std::string_view type) {
  const std::string t = text::ToUpper(text::TrimSpace(type));
  const std::string n = runner::fields::NormalizeType(t);
  if (n == "STRING") return "STRING";
  // NormalizeType folds integers together, so the width is recovered from the original spelling:
  // BIGINT and LONG become LONG, other integer spellings INT.
  if (n == "INTEGER") return t == "BIGINT" || t == "LONG" ? "LONG" : "INT";
  if (n == "BOOLEAN") return "BOOL";
  if (n == "DATE" || n == "TIMESTAMP" || n == "ARRAY") return n;
  // Unlisted types keep their own spelling rather than the name NormalizeType gave them.
  return t;
}

// Used both when filling typesByName and when looking a declared name up, so a change here affects
// both sides alike. Case is kept.
std::string normalizeInputSchemaFieldName(std::string_view name) { return text::TrimSpace(name); }

std::vector<std::string> collectInputSchemaDatasetIDs(const json::Value& doc) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  // The set removes repeats while the vector keeps first-seen order, which the paired reads depend
  // on. Empty ids are ignored.
  auto add = [&](const std::string& id) {
    if (!id.empty() && seen.insert(id).second) ids.push_back(id);
  };
  for (const json::Value* entry : objectElementsOf(doc, "inputs")) add(inputEntryDatasetID(*entry));
  for (const json::Value* node : objectElementsOf(doc, "meta")) {
    if (isInputDatasetNode(*node) && !hasDeclaredFields(*node)) add(nodeDatasetID(*node));
  }
  return ids;
}

// Appends to the schema, so the order of calls is the order of the fields. A column without a
// usable type or name is skipped whole and leaves no entry in the lookup maps either.
void addDatasetSchemaFields(inputDatasetSchema& schema, const json::Value& columns, const std::string& origin) {
  if (!columns.is_array()) return;
  for (const json::Value& col : columns) {
    if (!col.is_object()) continue;
    const std::string type = normalizeInputSchemaType(json::FirstTextOf(col, {"fdType", "type", "dataType", "baseFdType"}, json::Trim::kSpace));
    if (type.empty()) continue;
    const std::string name = json::FirstTextOf(col, {"name", "columnName", "title"}, json::Trim::kSpace);
    if (name.empty()) continue;
    const std::string display = json::FirstTextOf(col, {"alias", "displayName", "showName"}, json::Trim::kSpace);
    const std::string fdID = json::FirstTextOf(col, {"fdId", "id"}, json::Trim::kSpace);
    const std::string calc = text::ToLower(json::FirstTextOf(col, {"calculationType", "calcType"}, json::Trim::kSpace));

    json::Value field = json::Value::object();
    field["name"] = name;
    field["type"] = type;
    field["fieldOrigin"] = origin;
    // Only these two calculation kinds are carried over; anything else, including none, is "row".
    // "Window" gives "window", while "sum" gives "row" and stays visible in "calculationType".
    field["joinability"] = calc == "aggregation" || calc == "window" ? calc : "row";
    if (!display.empty() && display != name) field["alias"] = display;
    if (!fdID.empty()) field["fdId"] = fdID;
    if (!calc.empty()) field["calculationType"] = calc;
    schema.fields.push_back(std::move(field));

    // Registers each name form so a declaration can use whichever it likes: a STRING column with
    // name "amt" and alias "Amount" is found under both.
    for (std::string_view key : {"name", "alias", "showName", "displayName", "columnName", "title"}) {
      std::string form = normalizeInputSchemaFieldName(json::FirstTextOf(col, {key}, json::Trim::kSpace));
      if (!form.empty()) schema.typesByName[form] = type;
    }
    // Needs a field id as its key; a column without one gets no runtime alias.
    if (!fdID.empty()) schema.runtimeAliases[fdID] = display.empty() ? name : display;
  }
}

Result<inputDatasetSchema> parseInputDatasetSchema(std::string_view reply) {
  auto obj = acceptedReply(reply);
  if (!obj.ok()) return obj.error();
  const json::Value record = unwrapAPIResponse(*obj);
  inputDatasetSchema schema;
  // Virtual columns come second, so on a shared name form their type replaces the physical one in
  // typesByName.
  addDatasetSchemaFields(schema, memberOf(record, "columns"), "physical");
  addDatasetSchemaFields(schema, memberOf(record, "virtualColumns"), "virtual");
  return schema;
}

json::Value schemaFieldList(const inputDatasetSchema& schema) {
  std::vector<const json::Value*> sorted;
  for (const json::Value& f : schema.fields) sorted.push_back(&f);
  // Sorting pointers avoids moving whole JSON objects. The stable sort keeps fields with equal
  // names in schema order, physical before virtual.
  std::stable_sort(sorted.begin(), sorted.end(), [](const json::Value* a, const json::Value* b) {
    return json::FirstTextOf(*a, {"name"}, json::Trim::kKeep) < json::FirstTextOf(*b, {"name"}, json::Trim::kKeep);
  });
  json::Value out = json::Value::array();
  for (const json::Value* f : sorted) out.push_back(*f);
  return out;
}

void mergeRuntimeFieldAliases(json::Value& record, const std::map<std::string, std::string>& aliases) {
  const json::Value& current = memberOf(record, "relativeFieldAlias");
  // Built apart from the record because `current` may refer into it; the record is written only
  // once the merge is done. With {"f1":"Old","f2":"B"} and the alias f1 to "New", the result is
  // {"f1":"New","f2":"B"}.
  json::Value merged = current.is_object() ? current : json::Value::object();
  for (const auto& [fdID, display] : aliases) merged[fdID] = display;
  record["relativeFieldAlias"] = std::move(merged);
}

Result<SchemaMap> fetchInputDatasetSchemas(const datasetSchemaClient& client, const json::Value& doc) {
  SchemaMap schemas;
  const std::vector<std::string> ids = collectInputSchemaDatasetIDs(doc);
  // A document with no dataset to read succeeds with an empty map and sends no request.
  if (ids.empty()) return schemas;
  auto replies = readDatasets(client, ids);
  if (!replies.ok()) return replies.error();
  for (size_t i = 0; i < ids.size(); ++i) {
    auto schema = parseInputDatasetSchema((*replies)[i]);
    if (!schema.ok()) return datasetError(ids[i], schema.error());
    schemas[ids[i]] = std::move(*schema);
  }
  return schemas;
}

// Read and parse failures return at once, while type problems are gathered over all inputs and
// returned together at the end.
Result<json::Value> prepareExportedInputSchemas(const datasetSchemaClient& client, const json::Value& doc) {
  // A value copy is a deep copy: nothing below reaches the caller's document.
  json::Value copy = doc;
  auto fetched = fetchInputDatasetSchemas(client, copy);
  if (!fetched.ok()) return fetched.error();
  const SchemaMap& schemas = *fetched;

  std::vector<std::string> problems;
  std::set<std::string> prepared;
  for (json::Value* entry : objectElementsOf(copy, "inputs")) {
    const std::string id = inputEntryDatasetID(*entry);
    // An entry without a dataset id has nothing to compare with and keeps its fields.
    if (id.empty()) continue;
    auto schema = schemas.find(id);
    if (schema == schemas.end()) return Error::New("校验输入数据集 " + id + " 字段类型失败: missing batched schema");
    // The declared types must be checked before the list is overwritten below, since the overwrite
    // removes them.
    for (json::Value* field : objectElementsOf(*entry, "fields")) {
      const std::string name = json::FirstTextOf(field, {"name", "alias", "showName", "displayName"}, json::Trim::kSpace);
      const std::string declared = normalizeInputSchemaType(json::FirstTextOf(field, {"type", "fdType"}, json::Trim::kSpace));
      if (name.empty() || declared.empty() || declared == "STRING") continue;
      auto platform = schema->second.typesByName.find(normalizeInputSchemaFieldName(name));
      // Only a platform STRING declared as something else is a problem: DOUBLE over STRING is
      // reported. Other differences, and names the platform does not know, pass here and disappear
      // when the platform's list replaces the declared one.
      if (platform != schema->second.typesByName.end() && platform->second == "STRING") {
        problems.push_back(typeProblem(id, name, declared));
      }
    }
    (*entry)["fields"] = schemaFieldList(schema->second);
    // Marks the dataset so the nodes that use it are refilled below, even if they declare fields.
    prepared.insert(id);
  }

  for (json::Value* node : objectElementsOf(copy, "meta")) {
    if (!isInputDatasetNode(*node)) continue;
    const std::string id = nodeDatasetID(*node);
    if (id.empty()) continue;
    auto schema = schemas.find(id);
    // No schema was read when the node declares its own fields and no input entry names its
    // dataset; the node then stays as exported.
    if (schema == schemas.end()) continue;
    // A dataset absent from "inputs" qualifies through a node without fields. From then on, later
    // nodes of the same dataset are refilled too.
    if (!prepared.count(id) && !hasDeclaredFields(*node)) prepared.insert(id);
    if (!prepared.count(id)) continue;
    (*node)["fields"] = schemaFieldList(schema->second);
    // Skipped when there are no aliases, so a node does not gain an empty alias object.
    if (!schema->second.runtimeAliases.empty()) mergeRuntimeFieldAliases(*node, schema->second.runtimeAliases);
  }

  if (!problems.empty()) return collectedProblems(problems);
  return copy;
}

}  // namespace drovan::commands

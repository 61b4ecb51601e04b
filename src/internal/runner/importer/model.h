// The flow document as the importer reads it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"

namespace drovan::runner::importer {

// One node (action record) of a flow document.
struct JSONNode {
  std::string ID;                    // "id"
  std::string Name;                  // "name"
  std::string Type;                  // "type"
  std::vector<std::string> Sources;  // "sources", in order
  // True when "sources" was missing or null (an unset list, written null);
  // false when the document held a list, possibly empty.
  bool SourcesNull = true;
  // Every other key of the node object, values as read. A node read from
  // a whole document (DecodeETLFlow) holds only kEarlyMembers here until
  // LoadDetails reads the rest from Record.
  json::Value Details = json::Value::object();
  // The node object's text without white space, while Details is not
  // whole; empty once it is.
  std::string Record;
};

// The members of a node that the import reads before it generates the
// script: the extras of input datasets in "meta.json", the SQL text of SQL
// script nodes and the features that send a group-by node to fallback SQL.
inline constexpr std::string_view kEarlyMembers[] = {
    "cascadeUpdateEnabled",
    "displayType",
    "inputDsId",
    "preview",
    "sql",
    "newDim",
    "newMetric",
    "newCalculationField",
};

// The flow document.
struct ETLFlow {
  std::string Name;            // "name" (also kept in OtherFields)
  std::vector<JSONNode> Meta;  // "meta", in document order
  std::string Platform;        // "platform"
  // Every top-level key but "meta" and "platform"; null when the document
  // itself was null.
  json::Value OtherFields;
};

// Decodes a node object (null gives an empty node). Wrong kinds of the
// typed keys fail, as Go's decoder does.
Result<JSONNode> DecodeJSONNode(json::Value v);
// Makes node.Details whole from node.Record (nothing to do when Record is
// empty) and drops the record.
Error LoadDetails(JSONNode& node);
// The whole Details of a node, leaving the node as it is.
Result<json::Value> WholeDetails(const JSONNode& node);
// Parses and decodes a whole document.
Result<ETLFlow> DecodeETLFlow(std::string_view text);

}  // namespace drovan::runner::importer

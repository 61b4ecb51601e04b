// Shared readers and check entry points of the linter.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/json/members.h"
#include "internal/etllint/etllint.h"

namespace drovan::etllint {

// ---- JSON readers; values of another kind read as absent.
std::vector<const json::Value*> exportedNodes(const json::Value& doc);
std::vector<const json::Value*> objectArray(const json::Value* v);
std::vector<std::string> stringArray(const json::Value* v);
std::vector<std::string> sourceIDs(const json::Value& node);
int countSources(const json::Value& node);
using json::MemberOf;
using json::TextOf;

// ---- text helpers
// Unicode white space trimmed at both ends; Unicode case mapping.
std::string trimSpace(std::string_view s);
std::string toUpperText(std::string_view s);
std::string toLowerText(std::string_view s);

// ---- join keys
struct joinFieldInfo {
  std::string Type;
  std::string Joinability;
  std::string Identity;
  bool Ambiguous = false;
  bool rowJoinable() const { return Joinability != "aggregation" && Joinability != "window"; }
};
using FieldFacts = std::map<std::string, joinFieldInfo>;
using JoinFacts = std::map<std::string, FieldFacts>;

JoinFacts collectJoinFieldsByNode(const std::vector<const json::Value*>& nodes);
void addJoinFields(FieldFacts& fields, const json::Value* value);
void checkJoinKeyTypes(LintResult& r, const json::Value& node, const std::string& id, const std::string& name,
                       const JoinFacts& facts);
std::string joinTypeRiskGuidance(const std::string& left, const std::string& right);

// ---- raw field names
using AliasMap = std::map<std::string, std::string>;  // raw name -> display name
using AliasMaps = std::map<std::string, AliasMap>;    // node or dataset id -> map

AliasMaps collectFieldAliasesByNode(const json::Value& doc, const std::vector<const json::Value*>& nodes);
AliasMaps collectInputFieldAliases(const json::Value& doc);
void addFieldAliases(AliasMap& m, const json::Value* value);
bool sqlReferencesField(const std::string& sql, const std::string& input, const std::string& field);
bool formulaReferencesField(const std::string& expr, const std::string& field);
void checkSQLRawFieldNameReferences(LintResult& r, const json::Value& node, const std::string& id,
                                    const std::string& name, const std::string& sql, const AliasMaps& maps);
void checkRawFieldNameReferences(LintResult& r, const json::Value& node, const std::string& id,
                                 const std::string& name, const std::string& type, const AliasMaps& maps);

// ---- single-node checks
void checkCalculatorFormulas(LintResult& r, const json::Value& node, const std::string& id, const std::string& name);
void checkSQLScript(LintResult& r, const json::Value& node, const std::string& id, const std::string& name,
                    int sourceCount, const AliasMaps& maps);
void checkUnionColumnCount(LintResult& r, const std::string& upperSQL, const std::string& id, const std::string& name);
void checkDuplicateAlias(LintResult& r, const json::Value& node, const std::string& id, const std::string& name,
                         const std::string& type);
void checkFieldWhitespace(LintResult& r, const json::Value& node, const std::string& id, const std::string& name,
                          const std::string& type);

// ---- script enumeration literals
// One enumeration position of a constructor argument or record field.
struct enumParam {
  std::string Kind;          // the EnumKind it holds
  std::optional<bool> Open;  // when set, overrides the kind's openness here
  std::string EmptyNote;     // when set, an empty literal warns with this note
  bool EmptySilent = false;  // an empty literal draws nothing
};
// Constructor name -> argument index (from 0) -> position.
const std::map<std::string, std::map<int, enumParam>>& enumArgTable();
// Record name -> field name -> position.
const std::map<std::string, std::map<std::string, enumParam>>& enumFieldTable();
// The constant name of the allowed value nearest to v, or "" when none is
// within distance 3.
std::string closestEnumValue(const std::string& kind, const std::vector<std::string>& values, std::string_view v);
// Levenshtein distance over bytes.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace drovan::etllint

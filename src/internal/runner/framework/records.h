// The configuration and element records of the flow vocabulary.
//
// Each record is described once, in DROVAN_FRAMEWORK_RECORDS below: its Go
// name, whether it embeds BaseConfig, and per field the C++ type, the field
// name, the Go type, the JSON key and whether the key is omitted when empty.
// That one description expands into the C++ struct, the constexpr field
// table (RecordTraits<T>::fields, AllRecords()) that the script symbol table
// and the Go declarations (GoTypeDeclarations) are made from, and the
// visitor that writes the JSON form (ToJSON) and converts values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/json.h"

namespace drovan::runner::framework {

// Enumeration kinds are text types; a value is its text.
using FieldType = std::string;
using JoinType = std::string;
using CombineType = std::string;
using FilterOperator = std::string;
using FilterValueType = std::string;
using UnionType = std::string;
using AggregationType = std::string;
using UpdateMode = std::string;
using EnumKind = std::string;

// Go's []T: an absent list (nil, written null) differs from an empty one ([]).
template <class T>
using List = std::optional<std::vector<T>>;
// Go's *T: absent means not set. Shared, as a Go pointer is.
template <class T>
using Ref = std::shared_ptr<T>;
// Go's interface{} holding a JSON value; null is nil.
using Generic = json::Value;
// Go's map[string]interface{}: absent (nil, written null) or an object.
using GenericObject = std::optional<json::Value::object_t>;

// One field of a record, as Go declares it.
struct FieldDescriptor {
  std::string_view name;     // Go field name ("InputDsID")
  std::string_view goType;   // Go type ("string", "[]Field", "*DataSource")
  std::string_view jsonKey;  // JSON key; empty: no tag (embedded fields, EnumSpec)
  bool omitEmpty;
  bool embedded;
};

struct RecordDescriptor {
  std::string_view name;
  std::span<const FieldDescriptor> fields;
};

inline constexpr int kKeep = 0;       // key always written
inline constexpr int kOmitEmpty = 1;  // key left out when the value is empty

// F(C++ type, field name, Go type, JSON key, flags), per record.
#define DROVAN_FIELDS_Position(F)  \
  F(int64_t, X, "int", "x", kKeep) \
  F(int64_t, Y, "int", "y", kKeep)
#define DROVAN_FIELDS_BaseConfig(F) F(framework::Position, Position, "Position", "position", kKeep)
#define DROVAN_FIELDS_Field(F)                   \
  F(std::string, Name, "string", "name", kKeep)  \
  F(FieldType, Type, "FieldType", "type", kKeep) \
  F(std::string, Alias, "string", "alias", kOmitEmpty)
#define DROVAN_FIELDS_Formula(F)                 \
  F(std::string, Name, "string", "name", kKeep)  \
  F(FieldType, Type, "FieldType", "type", kKeep) \
  F(std::string, Expr, "string", "expr", kKeep)  \
  F(std::string, Key, "string", "key", kKeep)
#define DROVAN_FIELDS_ColumnSetting(F)          \
  F(std::string, Name, "string", "name", kKeep) \
  F(std::string, NewName, "string", "newName", kOmitEmpty)
#define DROVAN_FIELDS_JoinColumnPair(F)                     \
  F(std::string, LeftColumn, "string", "leftColumn", kKeep) \
  F(std::string, RightColumn, "string", "rightColumn", kKeep)
#define DROVAN_FIELDS_JoinOutputColumn(F)                   \
  F(bool, FromLeft, "bool", "fromLeft", kKeep)              \
  F(std::string, ColumnName, "string", "columnName", kKeep) \
  F(std::string, Alias, "string", "alias", kKeep)
#define DROVAN_FIELDS_GroupByColumn(F)           \
  F(std::string, Name, "string", "name", kKeep)  \
  F(FieldType, Type, "FieldType", "type", kKeep) \
  F(std::string, NewName, "string", "newName", kOmitEmpty)
#define DROVAN_FIELDS_AggregationColumn(F)                 \
  F(std::string, Name, "string", "name", kKeep)            \
  F(FieldType, Type, "FieldType", "type", kKeep)           \
  F(std::string, NewName, "string", "newName", kOmitEmpty) \
  F(framework::AggregationType, AggregationType, "AggregationType", "aggregationType", kKeep)
#define DROVAN_FIELDS_FilterValue(F)          \
  F(std::string, Value, "string", "v", kKeep) \
  F(FilterValueType, Type, "FilterValueType", "type", kKeep)
#define DROVAN_FIELDS_FilterCondition(F)                                     \
  F(std::string, ColumnName, "string", "columnName", kKeep)                  \
  F(FilterOperator, Operator, "FilterOperator", "operator", kKeep)           \
  F(List<FilterValue>, FilterValues, "[]FilterValue", "filterValues", kKeep) \
  F(std::string, FdType, "string", "fdType", kOmitEmpty)                     \
  F(std::string, FilterCategory, "string", "filterCategory", kOmitEmpty)     \
  F(Ref<bool>, WithoutNull, "*bool", "withoutNull", kOmitEmpty)
#define DROVAN_FIELDS_ColumnValueMapping(F)                          \
  F(std::string, ColName, "string", "colName", kKeep)                \
  F(Ref<std::string>, OrigValue, "*string", "origValue", kOmitEmpty) \
  F(Ref<std::string>, ToValue, "*string", "toValue", kOmitEmpty)
#define DROVAN_FIELDS_DirPath(F)                  \
  F(std::string, DirID, "string", "dirId", kKeep) \
  F(std::string, DirName, "string", "dirName", kKeep)
#define DROVAN_FIELDS_DataSource(F)                               \
  F(bool, Created, "bool", "created", kKeep)                      \
  F(std::string, DsID, "string", "dsId", kKeep)                   \
  F(std::string, Name, "string", "name", kKeep)                   \
  F(std::string, ParentDirID, "string", "parentDirId", kKeep)     \
  F(std::string, ParentDirName, "string", "parentDirName", kKeep) \
  F(List<framework::DirPath>, DirPath, "[]DirPath", "dirPath", kKeep)
#define DROVAN_FIELDS_PreCleanConfig(F)      \
  F(bool, Enabled, "bool", "enabled", kKeep) \
  F(std::string, Rule, "string", "rule", kKeep)
#define DROVAN_FIELDS_PreviewConfig(F)                                \
  F(GenericObject, Config, "map[string]interface{}", "config", kKeep) \
  F(std::string, Scope, "string", "scope", kKeep)
#define DROVAN_FIELDS_InputDatasetConfig(F)               \
  F(std::string, InputDsID, "string", "inputDsId", kKeep) \
  F(List<Field>, Fields, "[]Field", "fields", kKeep)
#define DROVAN_FIELDS_OutputDatasetConfig(F)                                       \
  F(std::string, OutputDsName, "string", "outputDsName", kKeep)                    \
  F(Ref<framework::DataSource>, DataSource, "*DataSource", "dataSource", kKeep)    \
  F(std::string, ParentDirID, "string", "parentDirId", kKeep)                      \
  F(bool, ChangeSchema, "bool", "changeSchema", kKeep)                             \
  F(List<Generic>, ColumnAnnotations, "[]interface{}", "columnAnnotations", kKeep) \
  F(Ref<PreCleanConfig>, PreClean, "*PreCleanConfig", "preClean", kOmitEmpty)      \
  F(List<Generic>, PrimaryKeys, "[]interface{}", "primaryKeys", kKeep)
#define DROVAN_FIELDS_SqlScriptConfig(F)                                \
  F(std::string, SQL, "string", "sql", kKeep)                           \
  F(std::string, SqlStatus, "string", "sqlStatus", kKeep)               \
  F(GenericObject, Aliases, "map[string]interface{}", "aliases", kKeep) \
  F(bool, EnableInputAlias, "bool", "enableInputAlias", kKeep)
#define DROVAN_FIELDS_CalculatorConfig(F) F(List<Formula>, Formulas, "[]Formula", "formulas", kKeep)
#define DROVAN_FIELDS_SelectColumnsConfig(F) \
  F(List<ColumnSetting>, Columns, "[]ColumnSetting", "columns", kKeep)
#define DROVAN_FIELDS_RemoveDuplicatesConfig(F) \
  F(List<std::string>, ColumnNames, "[]string", "columnNames", kKeep)
#define DROVAN_FIELDS_JoinDataConfig(F)                                          \
  F(framework::JoinType, JoinType, "JoinType", "joinType", kKeep)                \
  F(List<JoinColumnPair>, JoinColumns, "[]JoinColumnPair", "joinColumns", kKeep) \
  F(List<JoinOutputColumn>, OutputColumns, "[]JoinOutputColumn", "outputColumns", kKeep)
#define DROVAN_FIELDS_GroupByConfig(F)                                               \
  F(List<GroupByColumn>, GroupByColumns, "[]GroupByColumn", "groupByColumns", kKeep) \
  F(List<AggregationColumn>, AggregationColumns, "[]AggregationColumn", "aggregationColumns", kKeep)
#define DROVAN_FIELDS_FilterRowsConfig(F)                                     \
  F(framework::CombineType, CombineType, "CombineType", "combineType", kKeep) \
  F(List<FilterCondition>, Conditions, "[]FilterCondition", "conditions", kKeep)
#define DROVAN_FIELDS_AppendRowsConfig(F)                             \
  F(framework::UnionType, UnionType, "UnionType", "unionType", kKeep) \
  F(std::string, SchemaSource, "string", "schemaSource", kOmitEmpty)
#define DROVAN_FIELDS_InputDatasourceConfig(F)  \
  F(std::string, AcId, "string", "acId", kKeep) \
  F(std::string, CnId, "string", "cnId", kKeep) \
  F(std::string, Sql, "string", "sql", kKeep)   \
  F(std::string, SourceType, "string", "sourceType", kOmitEmpty)
#define DROVAN_FIELDS_OutputDatasourceConfig(F)                           \
  F(std::string, AcId, "string", "acId", kKeep)                           \
  F(std::string, CnId, "string", "cnId", kKeep)                           \
  F(std::string, TargetTable, "string", "targetTable", kKeep)             \
  F(framework::UpdateMode, UpdateMode, "UpdateMode", "updateMode", kKeep) \
  F(std::string, Schema, "string", "schema", kOmitEmpty)                  \
  F(std::string, PreSql, "string", "preSql", kOmitEmpty)                  \
  F(std::string, PostSql, "string", "postSql", kOmitEmpty)                \
  F(int64_t, BatchSize, "int", "batchSize", kOmitEmpty)                   \
  F(List<std::string>, PrimaryKeys, "[]string", "primaryKeys", kOmitEmpty)
#define DROVAN_FIELDS_IncrementOutputDatasetConfig(F)                     \
  F(std::string, OutputDsId, "string", "dsId", kOmitEmpty)                \
  F(std::string, OutputDsName, "string", "outputDsName", kOmitEmpty)      \
  F(std::string, ParentDirID, "string", "parentDirId", kOmitEmpty)        \
  F(framework::UpdateMode, UpdateMode, "UpdateMode", "updateMode", kKeep) \
  F(List<std::string>, PrimaryKeys, "[]string", "primaryKeys", kOmitEmpty)
#define DROVAN_FIELDS_TrimColumnsConfig(F) \
  F(List<std::string>, ColumnNames, "[]string", "columnNames", kKeep)
#define DROVAN_FIELDS_ValueMapperConfig(F)                       \
  F(std::string, Column, "string", "column", kKeep)              \
  F(std::string, TargetField, "string", "targetField", kKeep)    \
  F(List<Generic>, Mappings, "[]interface{}", "mappings", kKeep) \
  F(Generic, DefaultValue, "interface{}", "defaultValue", kKeep)
#define DROVAN_FIELDS_SingleValueMapperConfig(F) \
  F(List<ColumnValueMapping>, Mappings, "[]ColumnValueMapping", "mappings", kKeep)
#define DROVAN_FIELDS_CombineColumnsConfig(F)                         \
  F(std::string, TargetFieldName, "string", "targetFieldName", kKeep) \
  F(List<std::string>, Fields, "[]string", "fields", kKeep)           \
  F(std::string, Separator, "string", "separator", kKeep)             \
  F(bool, RemoveSelectedFields, "bool", "removeSelectedFields", kKeep)
// The kind table's entry (no JSON tags: Go writes the field names).
#define DROVAN_FIELDS_EnumSpec(F)                     \
  F(std::string, Prefix, "string", "", kKeep)         \
  F(List<std::string>, Values, "[]string", "", kKeep) \
  F(bool, Open, "bool", "", kKeep)

// R(record, embedded record or None), in declaration order: a record comes
// after the records its fields hold.
#define DROVAN_FRAMEWORK_RECORDS(R)           \
  R(Position, None)                           \
  R(BaseConfig, None)                         \
  R(Field, None)                              \
  R(Formula, None)                            \
  R(ColumnSetting, None)                      \
  R(JoinColumnPair, None)                     \
  R(JoinOutputColumn, None)                   \
  R(GroupByColumn, None)                      \
  R(AggregationColumn, None)                  \
  R(FilterValue, None)                        \
  R(FilterCondition, None)                    \
  R(ColumnValueMapping, None)                 \
  R(DirPath, None)                            \
  R(DataSource, None)                         \
  R(PreCleanConfig, None)                     \
  R(PreviewConfig, None)                      \
  R(InputDatasetConfig, BaseConfig)           \
  R(OutputDatasetConfig, BaseConfig)          \
  R(SqlScriptConfig, BaseConfig)              \
  R(CalculatorConfig, BaseConfig)             \
  R(SelectColumnsConfig, BaseConfig)          \
  R(RemoveDuplicatesConfig, BaseConfig)       \
  R(JoinDataConfig, BaseConfig)               \
  R(GroupByConfig, BaseConfig)                \
  R(FilterRowsConfig, BaseConfig)             \
  R(AppendRowsConfig, BaseConfig)             \
  R(InputDatasourceConfig, BaseConfig)        \
  R(OutputDatasourceConfig, BaseConfig)       \
  R(IncrementOutputDatasetConfig, BaseConfig) \
  R(TrimColumnsConfig, BaseConfig)            \
  R(ValueMapperConfig, BaseConfig)            \
  R(SingleValueMapperConfig, BaseConfig)      \
  R(CombineColumnsConfig, BaseConfig)         \
  R(EnumSpec, None)

template <class T>
struct RecordTraits;

// ---- expansion: the structs (an embedded record is a base class, so its
// fields are reached as in Go: config.Position).
#define DROVAN_BASES_None
#define DROVAN_BASES_BaseConfig : BaseConfig
#define DROVAN_DECLARE_FIELD(ctype, name, gotype, key, flags) ctype name{};
#define DROVAN_DECLARE_RECORD(rec, embeds)    \
  struct rec DROVAN_BASES_##embeds {          \
    DROVAN_FIELDS_##rec(DROVAN_DECLARE_FIELD) \
  };
DROVAN_FRAMEWORK_RECORDS(DROVAN_DECLARE_RECORD)
#undef DROVAN_DECLARE_RECORD
#undef DROVAN_DECLARE_FIELD

// ---- expansion: the field tables and visitors.
#define DROVAN_EMBED_DESC_None
#define DROVAN_EMBED_DESC_BaseConfig FieldDescriptor{"BaseConfig", "BaseConfig", "", false, true},
#define DROVAN_EMBED_COUNT_None 0
#define DROVAN_EMBED_COUNT_BaseConfig 1
#define DROVAN_EMBED_VISIT_None
#define DROVAN_EMBED_VISIT_BaseConfig \
  v(fields[i++], static_cast<std::conditional_t<std::is_const_v<R>, const BaseConfig, BaseConfig>&>(r));
#define DROVAN_DESCRIBE_FIELD(ctype, name, gotype, key, flags) \
  FieldDescriptor{#name, gotype, key, ((flags)&kOmitEmpty) != 0, false},
#define DROVAN_COUNT_FIELD(ctype, name, gotype, key, flags) +1
#define DROVAN_VISIT_FIELD(ctype, name, gotype, key, flags) v(fields[i++], r.name);
#define DROVAN_DEFINE_TRAITS(rec, embeds)                                                         \
  template <>                                                                                     \
  struct RecordTraits<rec> {                                                                      \
    static constexpr std::string_view name = #rec;                                                \
    static constexpr std::array<FieldDescriptor, DROVAN_EMBED_COUNT_##embeds DROVAN_FIELDS_##rec( \
                                                     DROVAN_COUNT_FIELD)>                         \
        fields = {DROVAN_EMBED_DESC_##embeds DROVAN_FIELDS_##rec(DROVAN_DESCRIBE_FIELD)};         \
    /* Calls v(descriptor, member) for every field in order (the embedded */                      \
    /* record first, as one member); R is rec or const rec. */                                    \
    template <class R, class V>                                                                   \
    static void Visit(R& r, V&& v) {                                                              \
      size_t i = 0;                                                                               \
      DROVAN_EMBED_VISIT_##embeds DROVAN_FIELDS_##rec(DROVAN_VISIT_FIELD)                         \
    }                                                                                             \
  };
DROVAN_FRAMEWORK_RECORDS(DROVAN_DEFINE_TRAITS)
#undef DROVAN_DEFINE_TRAITS
#undef DROVAN_VISIT_FIELD
#undef DROVAN_COUNT_FIELD
#undef DROVAN_DESCRIBE_FIELD

// Whether T is one of the records above.
template <class T, class = void>
inline constexpr bool kIsRecord = false;
template <class T>
inline constexpr bool kIsRecord<T, std::void_t<decltype(RecordTraits<T>::fields)>> = true;

// Every record's field table, in declaration order.
std::span<const RecordDescriptor> AllRecords();
// The record of that Go name, or nullptr.
const RecordDescriptor* FindRecord(std::string_view name);

// Go source declaring the record as a struct type ("type Field struct {...}"),
// and all of them, in declaration order, one per paragraph.
std::string GoTypeDeclaration(const RecordDescriptor& record);
std::string GoTypeDeclarations();

// ---- JSON form, as Go's encoding/json writes the record: embedded keys at
// the record's level, keys marked omit-when-empty left out when empty (empty
// text, 0, false, absent reference, absent or empty list), an absent list,
// reference or object written null, an empty list written [].
json::Value ToJSON(const std::string& v);
json::Value ToJSON(int64_t v);
json::Value ToJSON(bool v);
inline json::Value ToJSON(const Generic& v) { return v; }
json::Value ToJSON(const GenericObject& v);
template <class T>
json::Value ToJSON(const List<T>& v);
template <class T>
json::Value ToJSON(const Ref<T>& v);
template <class T, std::enable_if_t<kIsRecord<T>, int> = 0>
json::Value ToJSON(const T& record);

namespace detail {
inline bool IsEmpty(const std::string& v) { return v.empty(); }
inline bool IsEmpty(int64_t v) { return v == 0; }
inline bool IsEmpty(bool v) { return !v; }
inline bool IsEmpty(const Generic& v) { return v.is_null(); }
inline bool IsEmpty(const GenericObject& v) { return !v || v->empty(); }
template <class T>
bool IsEmpty(const List<T>& v) { return !v || v->empty(); }
template <class T>
bool IsEmpty(const Ref<T>& v) { return v == nullptr; }
// Records are never empty for omit-when-empty, as in Go.
template <class T, std::enable_if_t<kIsRecord<T>, int> = 0>
bool IsEmpty(const T&) { return false; }

template <class T>
void AppendFields(json::Value& out, const T& record) {
  RecordTraits<T>::Visit(record, [&out](const FieldDescriptor& d, const auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (kIsRecord<M>) {
      if (d.embedded) {
        AppendFields(out, member);
        return;
      }
    }
    if (d.omitEmpty && IsEmpty(member)) return;
    out[std::string(d.jsonKey.empty() ? d.name : d.jsonKey)] = ToJSON(member);
  });
}
}  // namespace detail

template <class T>
json::Value ToJSON(const List<T>& v) {
  if (!v) return nullptr;
  json::Value out = json::Value::array();
  for (const T& e : *v) out.push_back(ToJSON(e));
  return out;
}

template <class T>
json::Value ToJSON(const Ref<T>& v) {
  if (!v) return nullptr;
  return ToJSON(*v);
}

template <class T, std::enable_if_t<kIsRecord<T>, int>>
json::Value ToJSON(const T& record) {
  json::Value out = json::Value::object();
  detail::AppendFields(out, record);
  return out;
}

}  // namespace drovan::runner::framework

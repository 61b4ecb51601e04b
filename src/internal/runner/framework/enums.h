// Enumeration kinds of the flow vocabulary: value lists, script constants,
// the table of kinds and the platform's spellings.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/runner/framework/records.h"

namespace drovan::runner::framework {

// Every enumeration value, once: V(kind, constant prefix, constant suffix,
// value). The script constant is prefix + suffix; the value keeps its
// underscores. Kinds appear in the order of the table of kinds below.
#define DROVAN_ENUM_VALUES(V)                                   \
  V(FieldType, FieldType, INT, "INT")                           \
  V(FieldType, FieldType, DOUBLE, "DOUBLE")                     \
  V(FieldType, FieldType, STRING, "STRING")                     \
  V(FieldType, FieldType, TIMESTAMP, "TIMESTAMP")               \
  V(FieldType, FieldType, LONG, "LONG")                         \
  V(FieldType, FieldType, SHORT, "SHORT")                       \
  V(FieldType, FieldType, FLOAT, "FLOAT")                       \
  V(FieldType, FieldType, DATE, "DATE")                         \
  V(FieldType, FieldType, BOOL, "BOOL")                         \
  V(FieldType, FieldType, DECIMAL, "DECIMAL")                   \
  V(FieldType, FieldType, ARRAY, "ARRAY")                       \
  V(JoinType, JoinType, INNER, "INNER")                         \
  V(JoinType, JoinType, LEFTOUTER, "LEFT_OUTER")                \
  V(JoinType, JoinType, RIGHTOUTER, "RIGHT_OUTER")              \
  V(JoinType, JoinType, FULLOUTER, "FULL_OUTER")                \
  V(CombineType, CombineType, AND, "AND")                       \
  V(CombineType, CombineType, OR, "OR")                         \
  V(FilterOperator, FilterOp, IN, "IN")                         \
  V(FilterOperator, FilterOp, LT, "LT")                         \
  V(FilterOperator, FilterOp, LE, "LE")                         \
  V(FilterOperator, FilterOp, GT, "GT")                         \
  V(FilterOperator, FilterOp, GE, "GE")                         \
  V(FilterOperator, FilterOp, EQ, "EQ")                         \
  V(FilterOperator, FilterOp, NE, "NE")                         \
  V(FilterOperator, FilterOp, BT, "BT")                         \
  V(FilterOperator, FilterOp, ISNULL, "IS_NULL")                \
  V(FilterOperator, FilterOp, NOTNULL, "NOT_NULL")              \
  V(FilterOperator, FilterOp, CONTAINS, "CONTAINS")             \
  V(FilterOperator, FilterOp, NOTCONTAINS, "NOT_CONTAINS")      \
  V(FilterOperator, FilterOp, STARTSWITH, "STARTSWITH")         \
  V(FilterOperator, FilterOp, NOTSTARTSWITH, "NOT_STARTSWITH")  \
  V(FilterOperator, FilterOp, ENDSWITH, "ENDSWITH")             \
  V(FilterOperator, FilterOp, NOTENDSWITH, "NOT_ENDSWITH")      \
  V(FilterValueType, FilterValueType, VALUE, "VALUE")           \
  V(FilterValueType, FilterValueType, COLUMN, "COLUMN")         \
  V(UnionType, UnionType, INCLUDESHARED, "INCLUDE_SHARED")      \
  V(UnionType, UnionType, INCLUDEALL, "INCLUDE_ALL")            \
  V(UnionType, UnionType, INCLUDEFROM, "INCLUDE_FROM")          \
  V(AggregationType, AggrType, SUM, "SUM")                      \
  V(AggregationType, AggrType, COUNT, "COUNT")                  \
  V(AggregationType, AggrType, COUNTDISTINCT, "COUNT_DISTINCT") \
  V(AggregationType, AggrType, MIN, "MIN")                      \
  V(AggregationType, AggrType, MAX, "MAX")                      \
  V(AggregationType, AggrType, AVG, "AVG")                      \
  V(AggregationType, AggrType, FIRSTNOTNULL, "FIRST_NOT_NULL")  \
  V(UpdateMode, UpdateMode, OVERWRITE, "OVERWRITE")             \
  V(UpdateMode, UpdateMode, APPEND, "APPEND")                   \
  V(UpdateMode, UpdateMode, UPSERT, "UPSERT")

// The kinds: K(kind, constant prefix, open).
#define DROVAN_ENUM_KINDS(K)                 \
  K(FieldType, FieldType, true)              \
  K(JoinType, JoinType, false)               \
  K(CombineType, CombineType, false)         \
  K(FilterOperator, FilterOp, false)         \
  K(FilterValueType, FilterValueType, false) \
  K(UnionType, UnionType, false)             \
  K(AggregationType, AggrType, false)        \
  K(UpdateMode, UpdateMode, false)

// The value constants (FieldTypeINT = "INT", JoinTypeLEFTOUTER = "LEFT_OUTER", ...).
#define DROVAN_DEFINE_ENUM_CONSTANT(kind, prefix, suffix, value) inline constexpr const char* prefix##suffix = value;
DROVAN_ENUM_VALUES(DROVAN_DEFINE_ENUM_CONSTANT)
#undef DROVAN_DEFINE_ENUM_CONSTANT

// The kind constants (EnumFieldType = "FieldType", ...), of type EnumKind.
#define DROVAN_DEFINE_KIND_CONSTANT(kind, prefix, open) inline constexpr const char* Enum##kind = #kind;
DROVAN_ENUM_KINDS(DROVAN_DEFINE_KIND_CONSTANT)
#undef DROVAN_DEFINE_KIND_CONSTANT

// The value lists, set at start-up to the values above in order. They are
// the program's own storage: scripts receive these variables by reference
// and may assign them, and every operation below reads them as they are.
std::vector<FieldType>& ValidFieldTypes();
std::vector<JoinType>& ValidJoinTypes();
std::vector<CombineType>& ValidCombineTypes();
std::vector<FilterOperator>& ValidFilterOperators();
std::vector<FilterValueType>& ValidFilterValueTypes();
std::vector<UnionType>& ValidUnionTypes();
std::vector<AggregationType>& ValidAggregationTypes();
std::vector<UpdateMode>& ValidUpdateModes();

// One typed constant as the script symbol table offers it.
struct EnumConstant {
  std::string_view name;    // "FieldTypeINT", "EnumJoinType"
  std::string_view goType;  // "FieldType", "EnumKind"
  std::string_view value;   // "INT", "JoinType"
};
// The 48 value constants in list order, then the 8 kind constants.
const std::array<EnumConstant, 56>& EnumConstants();

// One kind as the script symbol table offers it.
struct EnumKindInfo {
  std::string_view kind;       // "FilterOperator" (also the Go type name)
  std::string_view kindConst;  // "EnumFilterOperator"
  std::string_view listVar;    // "ValidFilterOperators"
  std::string_view prefix;     // "FilterOp"
  bool open;
  std::vector<std::string>& (*values)();
};
const std::array<EnumKindInfo, 8>& EnumKinds();

// The table of kinds, built afresh (with fresh copies of the value lists)
// on every call.
std::map<EnumKind, EnumSpec> Enums();

// The script constant name of a value of a kind and true; empty text and
// false when the kind is unknown or the value is not one of its values.
std::pair<std::string, bool> EnumConstName(std::string_view kind, std::string_view value);

// Platform forms ("FULL_OUTER" → "OUTER"; "COUNT" → "CNT", "COUNT_DISTINCT"
// → "CNT_DISTINCT", "FIRST_NOT_NULL" → "NUL"); other texts unchanged. These
// are the ServerValue methods of JoinType and AggregationType.
JoinType JoinTypeServerValue(std::string_view value);
AggregationType AggregationTypeServerValue(std::string_view value);

// The current value lists in platform form.
std::vector<std::string> ValidServerJoinTypes();
std::vector<std::string> ValidServerAggregationTypes();

// The aggregation type whose platform form is `server`, else `server` itself.
AggregationType AggregationTypeFromServer(std::string_view server);

}  // namespace drovan::runner::framework

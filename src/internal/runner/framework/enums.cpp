/*
 * Expands the two macro tables of the header into value lists, constant tables and lookups, so
 * that one table row feeds them all. The value lists are mutable and shared: Enums, EnumConstName
 * and the platform conversions of lists read their current content, while EnumConstants stays
 * fixed. Conversions of single values to platform form use no list.
 */
#include "internal/runner/framework/enums.h"

namespace drovan::runner::framework {

#define DROVAN_LIST_VALUE(kind, prefix, suffix, value) \
  if (std::string_view(#kind) == want) out.emplace_back(value);

namespace {

// Goes through every row of the value table and keeps those whose kind name equals want, in table
// order.
std::vector<std::string> InitialValues(std::string_view want) {
  std::vector<std::string> out;
  DROVAN_ENUM_VALUES(DROVAN_LIST_VALUE)
  return out;
}

}  // namespace

#undef DROVAN_LIST_VALUE

// The list is filled on first use and deliberately never freed, so references to it stay valid
// until the program ends.
#define DROVAN_DEFINE_LIST(kind, prefix, open)                                    \
  std::vector<kind>& Valid##kind##s() {                                           \
    static std::vector<kind>* list = new std::vector<kind>(InitialValues(#kind)); \
    return *list;                                                                 \
  }
DROVAN_ENUM_KINDS(DROVAN_DEFINE_LIST)
#undef DROVAN_DEFINE_LIST

const std::array<EnumConstant, 56>& EnumConstants() {
#define DROVAN_VALUE_CONSTANT(kind, prefix, suffix, value) EnumConstant{#prefix #suffix, #kind, value},
#define DROVAN_KIND_CONSTANT(kind, prefix, open) EnumConstant{"Enum" #kind, "EnumKind", #kind},
  // The size is 48 values plus 8 kinds. A new row needs a larger number here and in the header, or
  // the initializer no longer fits.
  static constexpr std::array<EnumConstant, 56> kConstants = {
      DROVAN_ENUM_VALUES(DROVAN_VALUE_CONSTANT) DROVAN_ENUM_KINDS(DROVAN_KIND_CONSTANT)};
#undef DROVAN_VALUE_CONSTANT
#undef DROVAN_KIND_CONSTANT
  return kConstants;
}

const std::array<EnumKindInfo, 8>& EnumKinds() {
// Stores the list function, not a copy, so later assignments to a list are seen.
#define DROVAN_KIND_INFO(kind, prefix, open) \
  EnumKindInfo{#kind, "Enum" #kind, "Valid" #kind "s", #prefix, open, &Valid##kind##s},
  static const std::array<EnumKindInfo, 8> kKinds = {DROVAN_ENUM_KINDS(DROVAN_KIND_INFO)};
#undef DROVAN_KIND_INFO
  return kKinds;
}

std::map<EnumKind, EnumSpec> Enums() {
  std::map<EnumKind, EnumSpec> out;
  for (const EnumKindInfo& k : EnumKinds()) {
    out[std::string(k.kind)] = EnumSpec{std::string(k.prefix), k.values(), k.open};
  }
  return out;
}

std::pair<std::string, bool> EnumConstName(std::string_view kind, std::string_view value) {
  // The kinds' own lists, read in place (the importer asks once per value
  // it writes).
  for (const EnumKindInfo& k : EnumKinds()) {
    if (k.kind != kind) continue;
    for (const std::string& v : k.values()) {
      if (v != value) continue;
      // Rebuilds the constant name: "LEFT_OUTER" with prefix JoinType gives "JoinTypeLEFTOUTER".
      std::string name(k.prefix);
      for (char c : v)
        if (c != '_') name += c;
      return {name, true};
    }
    return {"", false};
  }
  return {"", false};
}

JoinType JoinTypeServerValue(std::string_view value) {
  if (value == JoinTypeFULLOUTER) return "OUTER";
  return std::string(value);
}

AggregationType AggregationTypeServerValue(std::string_view value) {
  if (value == AggrTypeCOUNT) return "CNT";
  if (value == AggrTypeCOUNTDISTINCT) return "CNT_DISTINCT";
  if (value == AggrTypeFIRSTNOTNULL) return "NUL";
  return std::string(value);
}

std::vector<std::string> ValidServerJoinTypes() {
  std::vector<std::string> out;
  for (const JoinType& v : ValidJoinTypes()) out.push_back(JoinTypeServerValue(v));
  return out;
}

std::vector<std::string> ValidServerAggregationTypes() {
  std::vector<std::string> out;
  for (const AggregationType& v : ValidAggregationTypes()) out.push_back(AggregationTypeServerValue(v));
  return out;
}

// Tries each listed type's platform form: "CNT" finds "COUNT", but only while "COUNT" is in the
// list.
AggregationType AggregationTypeFromServer(std::string_view server) {
  for (const AggregationType& v : ValidAggregationTypes()) {
    if (AggregationTypeServerValue(v) == server) return v;
  }
  return std::string(server);
}

}  // namespace drovan::runner::framework

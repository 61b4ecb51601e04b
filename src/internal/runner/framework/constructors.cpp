/*
 * Builds the nodes of a flow graph and the small records that fill their configurations. Each node
 * function returns a NodePtr that later calls can take as a source, so a flow is put together from
 * its inputs towards its outputs. Functions that receive separate settings move them into a fresh
 * configuration and hand it to the whole-record function where there is one, or else straight to
 * CreateNode. Every node therefore passes through CreateNode with its id, name, type text, source
 * list and configuration. No argument is checked here and no state is kept between calls.
 */
#include "internal/runner/framework/constructors.h"

#include <utility>

#include "internal/runner/framework/enums.h"

namespace drovan::runner::framework {

namespace {

// Wraps the source of a single-input node in the list that CreateNode takes. The list has one
// element whatever the pointer holds, so a null source is passed on as an entry and does not turn
// into an empty list.
std::vector<NodePtr> One(NodePtr n) { return {std::move(n)}; }

// Starts the configuration for the Basic functions. C must be default-constructible and have a
// member called Position. Settings that a Basic function does not assign afterwards keep what the
// record's own default construction gives them, so a new member in a record needs a sensible
// default there or an assignment in the matching function.
template <class C>
C At(Position p) {
  C c;
  c.Position = p;
  return c;
}

}  // namespace

// An input has no upstream node, hence the empty source list. The type text is written only here,
// and BasicInputDataset reaches it by calling this function, so both routes give the same kind of
// node.
NodePtr NewInputDataset(Str id, Str name, InputDatasetConfig config) {
  return CreateNode(std::move(id), std::move(name), "INPUT_DATASET", {}, std::move(config));
}
NodePtr NewOutputDataset(Str id, Str name, NodePtr source, OutputDatasetConfig config) {
  return CreateNode(std::move(id), std::move(name), "OUTPUT_DATASET", One(std::move(source)), std::move(config));
}
// The source list goes on in the caller's order and at any length, empty included; the number of
// sources is not checked.
NodePtr NewSqlScript(Str id, Str name, std::vector<NodePtr> sources, SqlScriptConfig config) {
  return CreateNode(std::move(id), std::move(name), "SQL_SCRIPT", std::move(sources), std::move(config));
}
NodePtr NewCalculator(Str id, Str name, NodePtr source, CalculatorConfig config) {
  return CreateNode(std::move(id), std::move(name), "CALCULATOR", One(std::move(source)), std::move(config));
}
NodePtr NewSelectColumns(Str id, Str name, NodePtr source, SelectColumnsConfig config) {
  return CreateNode(std::move(id), std::move(name), "SELECT_COLUMNS", One(std::move(source)), std::move(config));
}
NodePtr NewRemoveDuplicates(Str id, Str name, NodePtr source, RemoveDuplicatesConfig config) {
  return CreateNode(std::move(id), std::move(name), "REMOVE_DUPLICATES", One(std::move(source)), std::move(config));
}
// The position in the list is what tells the sides apart: left is source 0 and right is source 1.
// Reversing them would make the left and right columns named in the configuration refer to the
// wrong inputs.
NodePtr NewJoinData(Str id, Str name, NodePtr left, NodePtr right, JoinDataConfig config) {
  return CreateNode(std::move(id), std::move(name), "JOIN_DATA", {std::move(left), std::move(right)}, std::move(config));
}
NodePtr NewGroupBy(Str id, Str name, NodePtr source, GroupByConfig config) {
  return CreateNode(std::move(id), std::move(name), "GROUP_BY", One(std::move(source)), std::move(config));
}
NodePtr NewFilterRows(Str id, Str name, NodePtr source, FilterRowsConfig config) {
  return CreateNode(std::move(id), std::move(name), "FILTER_ROWS", One(std::move(source)), std::move(config));
}
NodePtr NewAppendRows(Str id, Str name, std::vector<NodePtr> sources, AppendRowsConfig config) {
  return CreateNode(std::move(id), std::move(name), "APPEND_ROWS", std::move(sources), std::move(config));
}

// This function and the next two take a complete record although they are named Basic, so they do
// not go through At and set no position themselves.
NodePtr BasicInputDatasource(Str id, Str name, InputDatasourceConfig config) {
  return CreateNode(std::move(id), std::move(name), "INPUT_DATASOURCE", {}, std::move(config));
}
NodePtr BasicOutputDatasource(Str id, Str name, NodePtr source, OutputDatasourceConfig config) {
  return CreateNode(std::move(id), std::move(name), "OUTPUT_DATASOURCE", One(std::move(source)), std::move(config));
}
NodePtr BasicIncrementOutputDataset(Str id, Str name, NodePtr source, IncrementOutputDatasetConfig config) {
  return CreateNode(std::move(id), std::move(name), "INCREMENT_OUTPUT_DATASET", One(std::move(source)), std::move(config));
}

// Only the dataset id, the fields and the position are set; the type text and the empty source
// list come from NewInputDataset.
NodePtr BasicInputDataset(Str id, Str name, Str inputDsId, List<Field> fields, Position position) {
  auto c = At<InputDatasetConfig>(position);
  c.InputDsID = std::move(inputDsId);
  c.Fields = std::move(fields);
  return NewInputDataset(std::move(id), std::move(name), std::move(c));
}
// Same node as BasicOutputDatasetInDir with an empty parent directory id, so a change to how
// output datasets are filled belongs in that function and reaches both.
NodePtr BasicOutputDataset(Str id, Str name, NodePtr source, Str outputDsName, Position position) {
  return BasicOutputDatasetInDir(std::move(id), std::move(name), std::move(source), std::move(outputDsName), "",
                                 position);
}
NodePtr BasicOutputDatasetInDir(Str id, Str name, NodePtr source, Str outputDsName, Str parentDirId,
                                Position position) {
  auto c = At<OutputDatasetConfig>(position);
  c.OutputDsName = std::move(outputDsName);
  c.ParentDirID = std::move(parentDirId);
  return NewOutputDataset(std::move(id), std::move(name), std::move(source), std::move(c));
}
NodePtr BasicSqlScript(Str id, Str name, std::vector<NodePtr> sources, Str sql, Position position) {
  auto c = At<SqlScriptConfig>(position);
  c.SQL = std::move(sql);
  // The status is a fixed text: the SQL is neither parsed nor compared with the sources before it
  // is set. A caller that needs another status has to build the SqlScriptConfig itself and use
  // NewSqlScript.
  c.SqlStatus = "valid";
  return NewSqlScript(std::move(id), std::move(name), std::move(sources), std::move(c));
}
NodePtr BasicCalculator(Str id, Str name, NodePtr source, List<Formula> formulas, Position position) {
  auto c = At<CalculatorConfig>(position);
  c.Formulas = std::move(formulas);
  return NewCalculator(std::move(id), std::move(name), std::move(source), std::move(c));
}
NodePtr BasicSelectColumns(Str id, Str name, NodePtr source, List<ColumnSetting> columns, Position position) {
  auto c = At<SelectColumnsConfig>(position);
  c.Columns = std::move(columns);
  return NewSelectColumns(std::move(id), std::move(name), std::move(source), std::move(c));
}
NodePtr BasicRemoveDuplicates(Str id, Str name, NodePtr source, List<Str> columnNames, Position position) {
  auto c = At<RemoveDuplicatesConfig>(position);
  c.ColumnNames = std::move(columnNames);
  return NewRemoveDuplicates(std::move(id), std::move(name), std::move(source), std::move(c));
}
// The join type is stored in the script spelling, so JoinTypeFULLOUTER stays "FULL_OUTER" in the
// configuration; the platform's "OUTER" comes from JoinTypeServerValue, which is not called here.
NodePtr BasicJoinData(Str id, Str name, NodePtr left, NodePtr right, JoinType joinType,
                      List<JoinColumnPair> joinColumns, List<JoinOutputColumn> outputColumns, Position position) {
  auto c = At<JoinDataConfig>(position);
  c.JoinType = std::move(joinType);
  c.JoinColumns = std::move(joinColumns);
  c.OutputColumns = std::move(outputColumns);
  return NewJoinData(std::move(id), std::move(name), std::move(left), std::move(right), std::move(c));
}
// Aggregation types inside the columns are likewise kept as given: "COUNT" is not turned into
// "CNT" at this point.
NodePtr BasicGroupBy(Str id, Str name, NodePtr source, List<GroupByColumn> groupByColumns,
                     List<AggregationColumn> aggregationColumns, Position position) {
  auto c = At<GroupByConfig>(position);
  c.GroupByColumns = std::move(groupByColumns);
  c.AggregationColumns = std::move(aggregationColumns);
  return NewGroupBy(std::move(id), std::move(name), std::move(source), std::move(c));
}
NodePtr BasicFilterRows(Str id, Str name, NodePtr source, CombineType combineType,
                        List<FilterCondition> conditions, Position position) {
  auto c = At<FilterRowsConfig>(position);
  c.CombineType = std::move(combineType);
  c.Conditions = std::move(conditions);
  return NewFilterRows(std::move(id), std::move(name), std::move(source), std::move(c));
}
// The union type and the schema source are stored independently, so a schema source is kept
// whichever union type comes with it.
NodePtr BasicAppendRows(Str id, Str name, std::vector<NodePtr> sources, UnionType unionType, Str schemaSource,
                        Position position) {
  auto c = At<AppendRowsConfig>(position);
  c.UnionType = std::move(unionType);
  c.SchemaSource = std::move(schemaSource);
  return NewAppendRows(std::move(id), std::move(name), std::move(sources), std::move(c));
}
// From here to BasicCombineColumns there is no whole-record function to delegate to, so each one
// names its type text itself and calls CreateNode directly.
NodePtr BasicTrimColumns(Str id, Str name, NodePtr source, List<Str> columnNames, Position position) {
  auto c = At<TrimColumnsConfig>(position);
  c.ColumnNames = std::move(columnNames);
  return CreateNode(std::move(id), std::move(name), "TRIM_COLUMNS", One(std::move(source)), std::move(c));
}
// Mappings and the default value are generic values and are moved in as they are, with no check
// that their shape suits the column.
NodePtr BasicValueMapper(Str id, Str name, NodePtr source, Str column, Str targetField, List<Generic> mappings,
                         Generic defaultValue, Position position) {
  auto c = At<ValueMapperConfig>(position);
  c.Column = std::move(column);
  c.TargetField = std::move(targetField);
  c.Mappings = std::move(mappings);
  c.DefaultValue = std::move(defaultValue);
  return CreateNode(std::move(id), std::move(name), "VALUE_MAPPER", One(std::move(source)), std::move(c));
}
NodePtr BasicSingleValueMapper(Str id, Str name, NodePtr source, List<ColumnValueMapping> mappings,
                               Position position) {
  auto c = At<SingleValueMapperConfig>(position);
  c.Mappings = std::move(mappings);
  return CreateNode(std::move(id), std::move(name), "SINGLE_VALUE_MAPPER", One(std::move(source)), std::move(c));
}
NodePtr BasicCombineColumns(Str id, Str name, NodePtr source, Str targetFieldName, List<Str> fields, Str separator,
                            bool removeSelectedFields, Position position) {
  auto c = At<CombineColumnsConfig>(position);
  c.TargetFieldName = std::move(targetFieldName);
  c.Fields = std::move(fields);
  c.Separator = std::move(separator);
  c.RemoveSelectedFields = removeSelectedFields;
  return CreateNode(std::move(id), std::move(name), "COMBINE_COLUMNS", One(std::move(source)), std::move(c));
}

// The braces in these element constructors fill members by position, so they depend on the
// declaration order in the records. Many of the members are texts, and reordering two of them
// there would still compile but put values in the wrong place.
ColumnSetting BasicColumnSetting(Str name) { return ColumnSetting{std::move(name), ""}; }
// The last member is the alias. Leaving it empty gives the same record as BasicFieldWithAlias
// called with an empty alias.
Field BasicField(Str name, FieldType type) { return Field{std::move(name), std::move(type), ""}; }
Field BasicFieldWithAlias(Str name, FieldType type, Str alias) {
  return Field{std::move(name), std::move(type), std::move(alias)};
}
JoinColumnPair BasicJoinColumnPair(Str leftColumn, Str rightColumn) {
  return JoinColumnPair{std::move(leftColumn), std::move(rightColumn)};
}
// The leading flag selects the side: true takes the column from the left source, false from the
// right.
JoinOutputColumn BasicJoinOutputFromLeft(Str columnName) { return JoinOutputColumn{true, std::move(columnName), ""}; }
JoinOutputColumn BasicJoinOutputFromRight(Str columnName) {
  return JoinOutputColumn{false, std::move(columnName), ""};
}
JoinOutputColumn BasicJoinOutputFromLeftWithAlias(Str columnName, Str alias) {
  return JoinOutputColumn{true, std::move(columnName), std::move(alias)};
}
JoinOutputColumn BasicJoinOutputFromRightWithAlias(Str columnName, Str alias) {
  return JoinOutputColumn{false, std::move(columnName), std::move(alias)};
}
GroupByColumn BasicGroupByColumn(Str name, FieldType type) { return GroupByColumn{std::move(name), std::move(type), ""}; }
GroupByColumn BasicGroupByColumnWithAlias(Str name, FieldType type, Str newName) {
  return GroupByColumn{std::move(name), std::move(type), std::move(newName)};
}
AggregationColumn BasicAggregationColumn(Str name, FieldType type, AggregationType aggregationType) {
  return AggregationColumn{std::move(name), std::move(type), "", std::move(aggregationType)};
}
// The record holds the new name before the aggregation type, the reverse of the parameter order.
// For example, ("price", "DOUBLE", "SUM", "total") becomes {"price", "DOUBLE", "total", "SUM"}.
// Both are texts, so the compiler would not notice a swap.
AggregationColumn BasicAggregationColumnWithAlias(Str name, FieldType type, AggregationType aggregationType,
                                                  Str newName) {
  return AggregationColumn{std::move(name), std::move(type), std::move(newName), std::move(aggregationType)};
}
// Members are assigned by name, so this one does not depend on their order in the record.
FilterCondition BasicFilterCondition(Str columnName, FilterOperator op, List<FilterValue> filterValues) {
  FilterCondition c;
  c.ColumnName = std::move(columnName);
  c.Operator = std::move(op);
  c.FilterValues = std::move(filterValues);
  return c;
}
// The second member says how the text is to be read: "VALUE" here for a literal, "COLUMN" below
// for the name of another column. The same text "age" can thus mean either.
FilterValue BasicFilterValue(Str value) { return FilterValue{std::move(value), FilterValueTypeVALUE}; }
FilterValue BasicFilterColumnValue(Str columnName) {
  return FilterValue{std::move(columnName), FilterValueTypeCOLUMN};
}

// The result is never null, even for an empty text, so a setting made empty on purpose differs
// from a null reference.
Ref<std::string> StringPtr(Str s) { return std::make_shared<std::string>(std::move(s)); }
Ref<bool> Bool(bool b) { return std::make_shared<bool>(b); }

}  // namespace drovan::runner::framework

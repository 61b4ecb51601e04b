// The constructors that flow scripts call: New… take a whole configuration
// record, Basic… take the settings one by one with the position last, and
// the element constructors make the records that fill the configurations.
#pragma once

#include <string>
#include <vector>

#include "internal/runner/framework/node.h"
#include "internal/runner/framework/records.h"

namespace drovan::runner::framework {

using Str = std::string;

// The function chosen fixes the node's type, and the record type must match it. Configurations
// come in by value, so a caller may move a large one in or pass a named record and keep its own.
NodePtr NewInputDataset(Str id, Str name, InputDatasetConfig config);
NodePtr NewOutputDataset(Str id, Str name, NodePtr source, OutputDatasetConfig config);
// Takes a list because a script can read several nodes; their order is kept.
NodePtr NewSqlScript(Str id, Str name, std::vector<NodePtr> sources, SqlScriptConfig config);
NodePtr NewCalculator(Str id, Str name, NodePtr source, CalculatorConfig config);
NodePtr NewSelectColumns(Str id, Str name, NodePtr source, SelectColumnsConfig config);
NodePtr NewRemoveDuplicates(Str id, Str name, NodePtr source, RemoveDuplicatesConfig config);
// Left and right are separate parameters because the join pairs and output columns name their
// side; exchange the nodes and those records must be exchanged too.
NodePtr NewJoinData(Str id, Str name, NodePtr left, NodePtr right, JoinDataConfig config);
NodePtr NewGroupBy(Str id, Str name, NodePtr source, GroupByConfig config);
NodePtr NewFilterRows(Str id, Str name, NodePtr source, FilterRowsConfig config);
NodePtr NewAppendRows(Str id, Str name, std::vector<NodePtr> sources, AppendRowsConfig config);

// These three have no position parameter, unlike the Basic functions after them.
NodePtr BasicInputDatasource(Str id, Str name, InputDatasourceConfig config);
NodePtr BasicOutputDatasource(Str id, Str name, NodePtr source, OutputDatasourceConfig config);
NodePtr BasicIncrementOutputDataset(Str id, Str name, NodePtr source, IncrementOutputDatasetConfig config);

// The first three arguments are all texts, so a wrong order compiles: node id, node name, then the
// id of the dataset to read.
NodePtr BasicInputDataset(Str id, Str name, Str inputDsId, List<Field> fields, Position position);
NodePtr BasicOutputDataset(Str id, Str name, NodePtr source, Str outputDsName, Position position);
NodePtr BasicOutputDatasetInDir(Str id, Str name, NodePtr source, Str outputDsName, Str parentDirId,
                                Position position);
NodePtr BasicSqlScript(Str id, Str name, std::vector<NodePtr> sources, Str sql, Position position);
NodePtr BasicCalculator(Str id, Str name, NodePtr source, List<Formula> formulas, Position position);
NodePtr BasicSelectColumns(Str id, Str name, NodePtr source, List<ColumnSetting> columns, Position position);
NodePtr BasicRemoveDuplicates(Str id, Str name, NodePtr source, List<Str> columnNames, Position position);
// Pass joinType as one of the JoinType constants. It is an ordinary text underneath, so the
// compiler accepts any string.
NodePtr BasicJoinData(Str id, Str name, NodePtr left, NodePtr right, JoinType joinType,
                      List<JoinColumnPair> joinColumns, List<JoinOutputColumn> outputColumns, Position position);
NodePtr BasicGroupBy(Str id, Str name, NodePtr source, List<GroupByColumn> groupByColumns,
                     List<AggregationColumn> aggregationColumns, Position position);
// One combineType covers the whole condition list; it is not given per condition.
NodePtr BasicFilterRows(Str id, Str name, NodePtr source, CombineType combineType,
                        List<FilterCondition> conditions, Position position);
// Sources keep their order, as in NewAppendRows.
NodePtr BasicAppendRows(Str id, Str name, std::vector<NodePtr> sources, UnionType unionType, Str schemaSource,
                        Position position);
NodePtr BasicTrimColumns(Str id, Str name, NodePtr source, List<Str> columnNames, Position position);
NodePtr BasicValueMapper(Str id, Str name, NodePtr source, Str column, Str targetField, List<Generic> mappings,
                         Generic defaultValue, Position position);
// Each ColumnValueMapping is a typed record, whereas BasicValueMapper takes generic values and
// names its one column separately.
NodePtr BasicSingleValueMapper(Str id, Str name, NodePtr source, List<ColumnValueMapping> mappings,
                               Position position);
NodePtr BasicCombineColumns(Str id, Str name, NodePtr source, Str targetFieldName, List<Str> fields, Str separator,
                            bool removeSelectedFields, Position position);

ColumnSetting BasicColumnSetting(Str name);
// Use the FieldType constants for type, for example BasicField("age", FieldTypeINT).
Field BasicField(Str name, FieldType type);
Field BasicFieldWithAlias(Str name, FieldType type, Str alias);
// The left column comes first, matching the order of the nodes in BasicJoinData.
JoinColumnPair BasicJoinColumnPair(Str leftColumn, Str rightColumn);
JoinOutputColumn BasicJoinOutputFromLeft(Str columnName);
JoinOutputColumn BasicJoinOutputFromRight(Str columnName);
// The alias follows the source column: ("id", "customer_id") reads id and carries customer_id as
// its alias.
JoinOutputColumn BasicJoinOutputFromLeftWithAlias(Str columnName, Str alias);
JoinOutputColumn BasicJoinOutputFromRightWithAlias(Str columnName, Str alias);
GroupByColumn BasicGroupByColumn(Str name, FieldType type);
GroupByColumn BasicGroupByColumnWithAlias(Str name, FieldType type, Str newName);
AggregationColumn BasicAggregationColumn(Str name, FieldType type, AggregationType aggregationType);
// Here newName comes last, after the aggregation type, as in ("price", FieldTypeDOUBLE,
// AggrTypeSUM, "total").
AggregationColumn BasicAggregationColumnWithAlias(Str name, FieldType type, AggregationType aggregationType,
                                                  Str newName);
// The list may mix literals and columns, since each value carries its own type. It may also be
// empty, and its length is not compared with the operator.
FilterCondition BasicFilterCondition(Str columnName, FilterOperator op, List<FilterValue> filterValues);
FilterValue BasicFilterValue(Str value);
FilterValue BasicFilterColumnValue(Str columnName);

// A new reference to a copy of the argument (optional texts and flags).
Ref<std::string> StringPtr(Str s);
// Bool(false) gives a reference that holds false, which is not the same as a null reference.
Ref<bool> Bool(bool b);

}  // namespace drovan::runner::framework

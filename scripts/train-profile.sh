#!/usr/bin/env bash
# train-profile.sh PROGRAM
#
# Runs PROGRAM, a build with counters (-DDROVAN_PROFILE_GENERATE=DIR, as
# scripts/build.sh makes it), on the jobs whose speed matters most, so that
# the counts it leaves in DIR tell the compiler which code is hot:
#   - json2go and go2json of the bundled example;
#   - go2json of a generated flow of 2,000 nodes (groups of ten: input,
#     calculator, select, filter, group-by, join, SQL script, append, remove
#     duplicates, output), whose script also runs an integer loop, recursive
#     calls and a map of its own, and json2go of the document that gives.
# Nothing outside a temporary directory is read or written but the counts.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 PROGRAM" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KESTRUM_USAGE_STATS=0 KESTRUM_CONFIG_DIR="$work/config"
mkdir "$work/config"

# Runs the program quietly; what it said is shown when it fails.
run() {
  if ! "$bin" "$@" >"$work/said" 2>&1; then
    cat "$work/said" >&2
    echo "train-profile: $(basename "$bin") $1 failed" >&2
    exit 1
  fi
}

run json2go --input examples/flow.json --output-dir "$work/example"
run go2json --script-dir "$work/example" --output "$work/example.json"

flow="$work/flow"
mkdir "$flow"
{
  printf 'package main\n\nimport . "drovan/internal/framework"\n\n'
  printf 'func fib(n int) int {\n\tif n < 2 {\n\t\treturn n\n\t}\n\treturn fib(n-1) + fib(n-2)\n}\n\n'
  printf 'func churn(n int) int {\n\tm := make(map[int]int)\n\tsum := 0\n'
  printf '\tfor i := 0; i < n; i++ {\n\t\tm[i] = i * 7 %% 13\n\t\tsum += i\n\t}\n'
  printf '\tfor k, v := range m {\n\t\tsum += k ^ v\n\t}\n'
  printf '\tfor k := 0; k < n; k += 2 {\n\t\tdelete(m, k)\n\t}\n\treturn sum + len(m)\n}\n\n'
  printf 'func count(n int) int {\n\tsum := 0\n\tfor i := 0; i < n; i++ {\n\t\tsum += i\n\t}\n\treturn sum\n}\n\n'
  printf 'func DefineETL() []Node {\n\tx := churn(1<<15) %% 100 + fib(20) %% 100 + count(1<<20) %% 100\n'
  outs=""
  for ((g = 0; g < 200; g++)); do
    n=$((g * 10))
    prev=$((g > 0 ? (g - 1) * 10 + 2 : n + 2))
    printf 'select `k`, `v` from input1 where v > %d' "$g" >"$flow/node_$g.sql"
    printf '\tnode_%d := BasicInputDataset("id_%d_0", "输入%d", "ds%d", []Field{BasicField("k", FieldTypeSTRING), BasicField("v", FieldTypeDOUBLE), BasicFieldWithAlias("d", FieldTypeDATE, "日期")}, Position{X: x + %d, Y: -40})\n' "$n" "$g" "$g" "$g" "$g"
    printf '\tnode_%d := BasicCalculator("id_%d_1", "计算", node_%d, []Formula{{Name: "w", Type: FieldTypeDOUBLE, Expr: "[v] * 2", Key: "f1"}}, Position{X: 1, Y: 2})\n' $((n + 1)) "$g" "$n"
    printf '\tnode_%d := BasicSelectColumns("id_%d_2", "选择", node_%d, []ColumnSetting{BasicColumnSetting("k"), {Name: "w", NewName: "w2"}}, Position{})\n' $((n + 2)) "$g" $((n + 1))
    printf '\tnode_%d := BasicFilterRows("id_%d_3", "过滤", node_%d, CombineTypeAND, []FilterCondition{BasicFilterCondition("k", FilterOpIN, []FilterValue{BasicFilterValue("a"), BasicFilterValue("b")})}, Position{})\n' $((n + 3)) "$g" $((n + 2))
    printf '\tnode_%d := BasicGroupBy("id_%d_4", "分组", node_%d, []GroupByColumn{BasicGroupByColumn("k", FieldTypeSTRING)}, []AggregationColumn{BasicAggregationColumnWithAlias("w2", FieldTypeDOUBLE, AggrTypeSUM, "total")}, Position{})\n' $((n + 4)) "$g" $((n + 3))
    printf '\tnode_%d := BasicJoinData("id_%d_5", "关联", node_%d, node_%d, JoinTypeLEFTOUTER, []JoinColumnPair{BasicJoinColumnPair("k", "k")}, []JoinOutputColumn{BasicJoinOutputFromLeft("k"), BasicJoinOutputFromRightWithAlias("w2", "w3")}, Position{})\n' $((n + 5)) "$g" $((n + 4)) "$prev"
    printf '\tnode_%d := BasicSqlScript("id_%d_6", "SQL", []Node{node_%d}, ReadSQLFile("node_%d.sql"), Position{})\n' $((n + 6)) "$g" $((n + 5)) "$g"
    printf '\tnode_%d := BasicAppendRows("id_%d_7", "追加", []Node{node_%d, node_%d}, UnionTypeINCLUDEALL, "", Position{})\n' $((n + 7)) "$g" $((n + 6)) $((n + 6))
    printf '\tnode_%d := BasicRemoveDuplicates("id_%d_8", "去重", node_%d, []string{"k"}, Position{})\n' $((n + 8)) "$g" $((n + 7))
    printf '\tnode_%d := BasicOutputDataset("id_%d_9", "输出", node_%d, "结果%d", Position{})\n' $((n + 9)) "$g" $((n + 8)) "$g"
    outs+="${outs:+, }node_$((n + 9))"
  done
  printf '\treturn []Node{%s}\n}\n' "$outs"
} >"$flow/etl.go"
{
  printf '{\n  "inputs": [\n'
  sep=""
  for ((g = 0; g < 200; g++)); do
    printf '%s    {\n      "dsId": "ds%d",\n      "name": "数据集%d"\n    }' "$sep" "$g" "$g"
    sep=$',\n'
  done
  printf '\n  ],\n  "name": "train"\n}\n'
} >"$flow/meta.json"

run go2json --script-dir "$flow" --output "$work/flow.json"
run json2go --input "$work/flow.json" --output-dir "$work/flow2"

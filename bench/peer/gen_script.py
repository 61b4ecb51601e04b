#!/usr/bin/env python3
"""gen_script.py N OUTDIR [--seed S]

Writes OUTDIR/etl.go: a flow script of N node constructor statements in the
straight-line form that the importer writes: package
main, a dot import of "drovan/internal/framework", func DefineETL() []Node
holding one short variable declaration per node (plus the helper variables the
importer declares: sql_<stem> for SQL text, formula_<k>_<stem> for calculator
formulas, condition_<k>_<stem> for filter conditions), and a return of the
leaf nodes (nodes that no other node uses as a source), in node order.

Node mix (weights below): input datasets with 5-10 fields, SQL scripts
(BasicSqlScript with the SQL text inline as a string literal, no ReadSQLFile)
reading one or two earlier nodes as input1/input2, calculators, selects,
remove-duplicates, joins of two earlier nodes, group-bys, filters, appends of
2-3 earlier nodes, outputs. Every source is an earlier node; ids are
id_<13 digits>; columns referenced downstream exist in the upstream schema.
The output is deterministic for a given N and seed.
"""
import os
import random
import sys

WEIGHTS = [
    ("input", 12),
    ("sql", 14),
    ("calc", 12),
    ("select", 10),
    ("dedup", 5),
    ("join", 10),
    ("groupby", 8),
    ("filter", 10),
    ("append", 5),
    ("output", 14),
]

TYPE_CONST = {t: "FieldType" + t for t in
              ["INT", "DOUBLE", "STRING", "TIMESTAMP", "LONG", "SHORT", "FLOAT",
               "DATE", "BOOL", "DECIMAL", "ARRAY"]}
# Column vocabulary: name -> type (fixed per name, as real datasets tend to be).
WORD_TYPES = {
    "order_id": "STRING", "customer_id": "STRING", "amount": "DOUBLE", "region": "STRING",
    "city": "STRING", "created_at": "TIMESTAMP", "status": "STRING", "channel": "STRING",
    "sku": "STRING", "price": "DECIMAL", "qty": "LONG", "discount": "DOUBLE",
    "store_id": "STRING", "category": "STRING", "brand": "STRING", "pay_type": "STRING",
    "updated_at": "TIMESTAMP", "score": "INT", "level": "INT", "province": "STRING",
    "dept": "STRING", "owner": "STRING", "cost": "DECIMAL", "profit": "DOUBLE",
    "biz_date": "DATE", "is_vip": "BOOL",
}
WORDS = sorted(WORD_TYPES)
CN_NAMES = ["订单", "客户", "门店", "商品", "库存", "渠道", "会员", "退款", "物流", "销售"]
CN_ALIAS = {"amount": "金额", "region": "地区", "city": "城市", "status": "状态",
            "channel": "渠道", "price": "单价", "qty": "数量", "category": "品类"}
NUMERIC = {"LONG", "INT", "DOUBLE", "DECIMAL"}


_Q_ESCAPES = {c: "\\x%02x" % c for c in list(range(0x20)) + [0x7f]}
_Q_ESCAPES.update({ord('"'): '\\"', ord("\\"): "\\\\", ord("\n"): "\\n", ord("\t"): "\\t"})


def q(s):
    """Go interpreted string literal (the importer's quoting, enough for ASCII+CJK)."""
    return '"' + s.translate(_Q_ESCAPES) + '"'


def bq(c):
    return "`" + c + "`"


class Node:
    def __init__(self, idx, nid, kind, schema, depth):
        self.idx = idx
        self.id = nid
        self.stem = nid[3:]
        self.var = "node_" + self.stem
        self.kind = kind
        self.schema = schema  # list of (name, type)
        self.depth = depth
        self.used = False


def gen(n, seed):
    rnd = random.Random(seed)
    kinds = [k for k, _ in WEIGHTS]
    weights = [w for _, w in WEIGHTS]
    nodes = []
    non_out = []  # the nodes other than outputs, in node order
    lines = []
    base_id = 1751601378000
    y_at_depth = {}
    counters = {"in": 0, "out": 0}

    def pos(depth):
        y = y_at_depth.get(depth, 0)
        y_at_depth[depth] = y + 120
        return "Position{X: %d, Y: %d}" % (depth * 240, y)

    def pick_source(exclude=()):
        """An earlier non-output node: mostly a recent unconsumed one."""
        # Only the last 60 candidates are ever looked at: take them from the
        # tail of the non-output nodes (a scan of every node made the
        # generator quadratic).
        tail = non_out[-(60 + len(exclude)):]
        cands = [x for x in tail if x not in exclude][-60:]
        if not cands:
            return None
        fresh = [x for x in cands[-40:] if not x.used]
        if fresh and rnd.random() < 0.75:
            return fresh[-1] if rnd.random() < 0.6 else rnd.choice(fresh)
        return rnd.choice(cands[-60:])

    def fresh_col(schema, base):
        names = {c for c, _ in schema}
        name = base
        k = 2
        while name in names:
            name = "%s_%d" % (base, k)
            k += 1
        return name

    for i in range(n):
        nid = "id_%d" % (base_id + i * 7 + rnd.randrange(7))
        if not non_out:
            kind = "input"
        else:
            kind = rnd.choices(kinds, weights)[0]
            if kind == "join" and len(non_out) < 2:
                kind = "sql"
            if kind == "append" and len(non_out) < 2:
                kind = "calc"
            # Keep the number of dangling branches bounded: close some off.
            open_cnt = sum(1 for x in non_out[-40:] if not x.used)
            if open_cnt > 12 and kind == "input":
                kind = "output"
        s = []  # statements for this node (helpers first)
        if kind == "input":
            counters["in"] += 1
            nf = rnd.randint(5, 10)
            words = rnd.sample(WORDS, nf)
            schema = []
            fields = []
            for w in words:
                t = WORD_TYPES[w]
                schema.append((w, t))
                if w in CN_ALIAS and rnd.random() < 0.5:
                    fields.append("BasicFieldWithAlias(%s, %s, %s)" % (q(w), TYPE_CONST[t], q(CN_ALIAS[w])))
                else:
                    fields.append("BasicField(%s, %s)" % (q(w), TYPE_CONST[t]))
            node = Node(i, nid, kind, schema, 0)
            name = "%s表_%d" % (rnd.choice(CN_NAMES), counters["in"])
            s.append("%s := BasicInputDataset(%s, %s, %s, []Field{%s}, %s)" % (
                node.var, q(nid), q(name), q("ds_%08x" % rnd.getrandbits(32)),
                ", ".join(fields), pos(0)))
        elif kind == "sql":
            a = pick_source()
            srcs = [a]
            if rnd.random() < 0.3:
                b = pick_source(exclude=(a,))
                if b is not None:
                    srcs.append(b)
            depth = max(x.depth for x in srcs) + 1
            if len(srcs) == 1:
                cols = rnd.sample(a.schema, min(len(a.schema), rnd.randint(3, 6)))
                items = [bq(c) for c, _ in cols]
                schema = list(cols)
                nums = [c for c, t in a.schema if t in NUMERIC]
                if nums:
                    c = rnd.choice(nums)
                    alias = fresh_col(schema, c + "_x100")
                    items.append("%s * 100 AS %s" % (bq(c), bq(alias)))
                    schema.append((alias, "DOUBLE"))
                where = ""
                if rnd.random() < 0.5:
                    wc = rnd.choice(a.schema)[0]
                    where = "\nWHERE %s IS NOT NULL" % bq(wc)
                sql = "SELECT %s\nFROM input1%s" % (",\n       ".join(items), where)
            else:
                b = srcs[1]
                lc = rnd.choice(a.schema)[0]
                rc = rnd.choice(b.schema)[0]
                lcols = rnd.sample(a.schema, min(len(a.schema), rnd.randint(2, 5)))
                schema = list(lcols)
                items = ["t1.%s" % bq(c) for c, _ in lcols]
                for c, t in rnd.sample(b.schema, min(len(b.schema), rnd.randint(1, 3))):
                    alias = fresh_col(schema, c)
                    items.append("t2.%s AS %s" % (bq(c), bq(alias)))
                    schema.append((alias, t))
                sql = "SELECT %s\nFROM input1 t1\nLEFT JOIN input2 t2 ON t1.%s = t2.%s" % (
                    ",\n       ".join(items), bq(lc), bq(rc))
            node = Node(i, nid, kind, schema, depth)
            s.append("%s := BasicSqlScript(%s, %s, []Node{%s}, %s, %s)" % (
                node.var, q(nid), q("SQL加工_%d" % i), ", ".join(x.var for x in srcs),
                q(sql), pos(depth)))
        elif kind == "calc":
            a = pick_source()
            srcs = [a]
            depth = a.depth + 1
            schema = list(a.schema)
            fvars = []
            nums = [c for c, t in a.schema if t in NUMERIC] or [a.schema[0][0]]
            for k in range(1, rnd.randint(1, 3) + 1):
                c1, c2 = rnd.choice(nums), rnd.choice(nums)
                expr = rnd.choice(["[%s]+[%s]" % (c1, c2), "[%s]*1.1" % c1,
                                   "IF([%s]>0,[%s],0)" % (c1, c2), "ROUND([%s]/100,2)" % c1])
                fname = fresh_col(schema, "calc_%d" % k)
                schema.append((fname, "DOUBLE"))
                fv = "formula_%d_%s" % (k, nid[3:])
                fvars.append(fv)
                s.append("%s := Formula{Name: %s, Type: FieldTypeDOUBLE, Expr: %s, Key: %s}" % (
                    fv, q(fname), q(expr), q("k_%s_%d" % (nid[3:], k))))
            node = Node(i, nid, kind, schema, depth)
            s.append("%s := BasicCalculator(%s, %s, %s, []Formula{%s}, %s)" % (
                node.var, q(nid), q("计算_%d" % i), a.var, ", ".join(fvars), pos(depth)))
        elif kind == "select":
            a = pick_source()
            srcs = [a]
            depth = a.depth + 1
            cols = rnd.sample(a.schema, max(1, min(len(a.schema), rnd.randint(2, len(a.schema)))))
            schema = []
            items = []
            for c, t in cols:
                if rnd.random() < 0.2:
                    nn = fresh_col(schema + cols, c + "_new")
                    items.append("ColumnSetting{Name: %s, NewName: %s}" % (q(c), q(nn)))
                    schema.append((nn, t))
                else:
                    items.append("BasicColumnSetting(%s)" % q(c))
                    schema.append((c, t))
            node = Node(i, nid, kind, schema, depth)
            s.append("%s := BasicSelectColumns(%s, %s, %s, []ColumnSetting{%s}, %s)" % (
                node.var, q(nid), q("选择列_%d" % i), a.var, ", ".join(items), pos(depth)))
        elif kind == "dedup":
            a = pick_source()
            srcs = [a]
            depth = a.depth + 1
            cols = rnd.sample(a.schema, min(len(a.schema), rnd.randint(1, 3)))
            node = Node(i, nid, kind, list(a.schema), depth)
            s.append("%s := BasicRemoveDuplicates(%s, %s, %s, []string{%s}, %s)" % (
                node.var, q(nid), q("去重_%d" % i), a.var, ", ".join(q(c) for c, _ in cols), pos(depth)))
        elif kind == "join":
            a = pick_source()
            b = pick_source(exclude=(a,))
            srcs = [a, b]
            depth = max(a.depth, b.depth) + 1
            jt = rnd.choice(["JoinTypeINNER", "JoinTypeLEFTOUTER", "JoinTypeLEFTOUTER",
                             "JoinTypeRIGHTOUTER", "JoinTypeFULLOUTER"])
            pairs = []
            for _ in range(rnd.randint(1, 2)):
                pairs.append("BasicJoinColumnPair(%s, %s)" % (q(rnd.choice(a.schema)[0]), q(rnd.choice(b.schema)[0])))
            schema = []
            outs = []
            for c, t in a.schema:
                outs.append("BasicJoinOutputFromLeft(%s)" % q(c))
                schema.append((c, t))
            for c, t in rnd.sample(b.schema, min(len(b.schema), rnd.randint(1, 4))):
                if any(c == x for x, _ in schema):
                    al = fresh_col(schema, "r_" + c)
                    outs.append("BasicJoinOutputFromRightWithAlias(%s, %s)" % (q(c), q(al)))
                    schema.append((al, t))
                else:
                    outs.append("BasicJoinOutputFromRight(%s)" % q(c))
                    schema.append((c, t))
            node = Node(i, nid, kind, schema, depth)
            s.append("%s := BasicJoinData(%s, %s, %s, %s, %s, []JoinColumnPair{%s}, []JoinOutputColumn{%s}, %s)" % (
                node.var, q(nid), q("关联_%d" % i), a.var, b.var, jt, ", ".join(pairs), ", ".join(outs), pos(depth)))
        elif kind == "groupby":
            a = pick_source()
            srcs = [a]
            depth = a.depth + 1
            gcols = rnd.sample(a.schema, min(len(a.schema) - 1 if len(a.schema) > 1 else 1, rnd.randint(1, 2)))
            rest = [x for x in a.schema if x not in gcols] or a.schema
            acols = rnd.sample(rest, min(len(rest), rnd.randint(1, 3)))
            schema = []
            gitems = []
            for c, t in gcols:
                if c in CN_ALIAS and rnd.random() < 0.5:
                    gitems.append("BasicGroupByColumnWithAlias(%s, %s, %s)" % (q(c), TYPE_CONST[t], q(CN_ALIAS[c])))
                    schema.append((CN_ALIAS[c], t))
                else:
                    gitems.append("BasicGroupByColumn(%s, %s)" % (q(c), TYPE_CONST[t]))
                    schema.append((c, t))
            aitems = []
            for c, t in acols:
                if t in NUMERIC:
                    ag = rnd.choice(["AggrTypeSUM", "AggrTypeMAX", "AggrTypeMIN", "AggrTypeAVG"])
                else:
                    ag = rnd.choice(["AggrTypeCOUNT", "AggrTypeCOUNTDISTINCT", "AggrTypeFIRSTNOTNULL"])
                nn = fresh_col(schema, c + "_" + ag[8:].lower())
                aitems.append("BasicAggregationColumnWithAlias(%s, %s, %s, %s)" % (q(c), TYPE_CONST[t], ag, q(nn)))
                schema.append((nn, "LONG" if ag in ("AggrTypeCOUNT", "AggrTypeCOUNTDISTINCT") else t))
            node = Node(i, nid, kind, schema, depth)
            s.append("%s := BasicGroupBy(%s, %s, %s, []GroupByColumn{%s}, []AggregationColumn{%s}, %s)" % (
                node.var, q(nid), q("分组汇总_%d" % i), a.var, ", ".join(gitems), ", ".join(aitems), pos(depth)))
        elif kind == "filter":
            a = pick_source()
            srcs = [a]
            depth = a.depth + 1
            cvars = []
            for k in range(1, rnd.randint(1, 2) + 1):
                c, t = rnd.choice(a.schema)
                if t in NUMERIC:
                    op, vals = rnd.choice([("FilterOpGT", ["0"]), ("FilterOpLE", ["1000"]), ("FilterOpBT", ["10", "99"])])
                else:
                    op, vals = rnd.choice([("FilterOpEQ", ["A"]), ("FilterOpIN", ["A", "B", "C"]), ("FilterOpCONTAINS", ["x"])])
                cv = "condition_%d_%s" % (k, nid[3:])
                cvars.append(cv)
                fvs = ", ".join("FilterValue{Value: %s, Type: FilterValueTypeVALUE}" % q(v) for v in vals)
                s.append("%s := FilterCondition{ColumnName: %s, Operator: %s, FilterValues: []FilterValue{%s}, FdType: %s, FilterCategory: %s}" % (
                    cv, q(c), op, fvs, q(t), q("SCOPE")))
            node = Node(i, nid, kind, list(a.schema), depth)
            s.append("%s := BasicFilterRows(%s, %s, %s, %s, []FilterCondition{%s}, %s)" % (
                node.var, q(nid), q("筛选_%d" % i), a.var, rnd.choice(["CombineTypeAND", "CombineTypeAND", "CombineTypeOR"]),
                ", ".join(cvars), pos(depth)))
        elif kind == "append":
            a = pick_source()
            srcs = [a]
            for _ in range(rnd.randint(1, 2)):
                b = pick_source(exclude=tuple(srcs))
                if b is not None:
                    srcs.append(b)
            depth = max(x.depth for x in srcs) + 1
            node = Node(i, nid, kind, list(a.schema), depth)
            ut = rnd.choice(["UnionTypeINCLUDEALL", "UnionTypeINCLUDESHARED", "UnionTypeINCLUDEFROM"])
            ss = q(srcs[0].id) if ut == "UnionTypeINCLUDEFROM" else '""'
            s.append("%s := BasicAppendRows(%s, %s, []Node{%s}, %s, %s, %s)" % (
                node.var, q(nid), q("合并_%d" % i), ", ".join(x.var for x in srcs), ut, ss, pos(depth)))
        else:  # output
            a = pick_source()
            srcs = [a]
            depth = a.depth + 1
            counters["out"] += 1
            node = Node(i, nid, kind, list(a.schema), depth)
            if rnd.random() < 0.5:
                s.append("%s := BasicOutputDatasetInDir(%s, %s, %s, %s, %s, %s)" % (
                    node.var, q(nid), q("输出_%d" % i), a.var, q("结果表_%d" % counters["out"]),
                    q("dir_%06d" % rnd.randrange(10 ** 6)), pos(depth)))
            else:
                s.append("%s := BasicOutputDataset(%s, %s, %s, %s, %s)" % (
                    node.var, q(nid), q("输出_%d" % i), a.var, q("结果表_%d" % counters["out"]), pos(depth)))
        if kind != "input":
            for x in srcs:
                x.used = True
        nodes.append(node)
        if kind != "output":
            non_out.append(node)
        lines.extend(s)

    leaves = [x.var for x in nodes if not x.used]
    out = ["package main", "", 'import . "drovan/internal/framework"', "",
           "func DefineETL() []Node {"]
    out += ["\t" + l for l in lines]
    out.append("\treturn []Node{%s}" % ", ".join(leaves))
    out.append("}")
    return "\n".join(out) + "\n", len(nodes), len(leaves), len(lines)


def main(argv):
    args = list(argv[1:])
    seed = 1
    if "--seed" in args:
        k = args.index("--seed")
        seed = int(args[k + 1])
        del args[k:k + 2]
    if len(args) != 2:
        sys.stderr.write("usage: gen_script.py N OUTDIR [--seed S]\n")
        return 2
    n = int(args[0])
    if n < 0:
        sys.stderr.write("N must be >= 0\n")
        return 2
    outdir = args[1]
    os.makedirs(outdir, exist_ok=True)
    text, nn, nl, ns = gen(n, seed)
    with open(os.path.join(outdir, "etl.go"), "w", encoding="utf-8") as f:
        f.write(text)
    sys.stderr.write("gen_script: %s/etl.go: %d nodes, %d statements, %d returned leaves, %d bytes\n"
                     % (outdir, nn, ns, nl, len(text.encode("utf-8"))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

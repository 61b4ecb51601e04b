#!/usr/bin/env python3
"""Round trip of the flow exporter and importer, as a property over many flows.

Usage:
  tests/conformance/roundtrip.py [--drovan PATH] [--seed S] [--count N]
                                 [--out DIR] [--keep] [-v]

For each of N flow scripts generated from the seed (case K of seed S is the
same script everywhere, for one version of this file), with the hidden
commands of build/src/cmd/drovan/drovan:

  doc1 = go2json(case)     the generated script directory
  dir2 = json2go(doc1)     a script directory again
  doc2 = go2json(dir2)
  dir3 = json2go(doc2)
  doc3 = go2json(dir3)

and checks:
  - doc2 equals doc1 byte for byte, or differs only where the importer reads
    less than the exporter writes: `expected_doc2` below rebuilds doc2 from
    doc1 by the importer's reading rules (settings the script vocabulary
    cannot say, such as an output's data source or a field alias equal to
    its name, fall away; fallback nodes become SQL script nodes) and the
    runner's record rules; the order of the "meta" list is not fixed, so
    records are compared by id when the bytes differ;
  - doc3 equals doc2 and dir3 equals dir2 file for file (the fixed point;
    the statement order of independent branches is not fixed, so etl.go may
    differ in the order of its lines alone). When the first trip changed the
    document, dir2 holds what doc1 said and the run then normalised (a
    schema source beside another union type, an empty filter category), so
    a dir3 that differs from dir2 must instead equal dir4 = json2go(doc3):
    the fixed point is then reached from the second import on;
  - no command crashes (a signal or an exit status other than 0 and 1), hangs
    (--timeout seconds), or prints a control character other than line feed
    and tab; a command that fails says why in one non-empty message.

Scripts use every node constructor of the framework with its variants (New
and Basic forms, optional settings, aliases, output directories, nil and
empty lists), script-defined node types (node-file types, fallback types,
DATA_EXPLORATION), node files loaded with LoadNodeFromFile, SQL read with
ReadSQLFile, a meta.json of their own, changes to nodes after construction
through *BaseNode, and texts with quotes, backslashes, backquotes, line feeds,
tabs, control characters, non-ASCII letters and emoji, long SQL, and numbers
at their limits. Column names and types come from the vocabulary of
bench/peer/gen_script.py, so appends never mix types by accident.

A failing case is reduced (nodes dropped with everything downstream of them,
then the changes after construction) while the same check fails, and the
smallest script directory is written to --out/<check>-<K>/ for a fixture,
with FAILURE.txt saying what failed. --keep keeps every case's directories
under --out; --show K prints case K's etl.go. The summary counts the cases
whose doc2 was doc1 byte for byte, those that differed only by the
normalisations it lists, those the runner refused (a script the generator
made that the runner rejects with a clear message, as a bad enum value or a
nil source) and those the importer refused (documents the importer's rules
cannot write as a script, as a filter whose conditions the runner wrote as
null). Exits 1 when any check failed.

Needs a built drovan; not run by CI. Runs -j cases at once (default 2).
Example: tests/conformance/roundtrip.py --seed 5 --count 1000 --out /tmp/rt
"""
import argparse
import concurrent.futures
import copy
import importlib.util
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

_spec = importlib.util.spec_from_file_location("gen_script", os.path.join(ROOT, "bench", "peer", "gen_script.py"))
gen_script = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen_script)
WORD_TYPES = gen_script.WORD_TYPES
WORDS = gen_script.WORDS
CN_NAMES = gen_script.CN_NAMES

FIELD_TYPES = ["INT", "DOUBLE", "STRING", "TIMESTAMP", "LONG", "SHORT", "FLOAT", "DATE", "BOOL", "DECIMAL", "ARRAY"]
JOIN_CONST = {"INNER": "JoinTypeINNER", "LEFT_OUTER": "JoinTypeLEFTOUTER", "RIGHT_OUTER": "JoinTypeRIGHTOUTER",
              "FULL_OUTER": "JoinTypeFULLOUTER"}
AGGR_CONST = {"SUM": "AggrTypeSUM", "COUNT": "AggrTypeCOUNT", "COUNT_DISTINCT": "AggrTypeCOUNTDISTINCT",
              "MIN": "AggrTypeMIN", "MAX": "AggrTypeMAX", "AVG": "AggrTypeAVG", "FIRST_NOT_NULL": "AggrTypeFIRSTNOTNULL"}
FILTER_OPS = {"IN": "FilterOpIN", "LT": "FilterOpLT", "LE": "FilterOpLE", "GT": "FilterOpGT", "GE": "FilterOpGE",
              "EQ": "FilterOpEQ", "NE": "FilterOpNE", "BT": "FilterOpBT", "CONTAINS": "FilterOpCONTAINS",
              "NOT_CONTAINS": "FilterOpNOTCONTAINS", "STARTSWITH": "FilterOpSTARTSWITH",
              "NOT_STARTSWITH": "FilterOpNOTSTARTSWITH", "ENDSWITH": "FilterOpENDSWITH",
              "NOT_ENDSWITH": "FilterOpNOTENDSWITH"}
UNION_CONST = {"INCLUDE_SHARED": "UnionTypeINCLUDESHARED", "INCLUDE_ALL": "UnionTypeINCLUDEALL",
               "INCLUDE_FROM": "UnionTypeINCLUDEFROM"}
UPDATE_CONST = {"OVERWRITE": "UpdateModeOVERWRITE", "APPEND": "UpdateModeAPPEND", "UPSERT": "UpdateModeUPSERT"}
NODE_FILE_TYPES = ["VALUE_MAPPER", "SINGLE_VALUE_MAPPER", "INPUT_DATASOURCE", "OUTPUT_DATASOURCE",
                   "INCREMENT_OUTPUT_DATASET"]
FALLBACK_TYPES = ["SET_COLUMN_TYPE", "SORT_ROWS", "SORT_ROWS", "COLLAPSE_COLUMNS", "UNCOLLAPSE_COLUMNS"]

# Pieces of texts: plain words most of the time, and every kind of
# character that a literal, a JSON text or a terminal line treats apart.
PIECES = ["a", "x1", "订单", "金额 (元)", "é", "ß", "Ωμέγα", "😀", "👨‍👩‍👧", "\"", "\\", "`", "'", "\n", "\t",
          "\r", "\x00", "\x01", "\x1b[31m", "\x7f", "\u00a0", "\u2028", "\u3000", "\ufeff", "\U0001F600", "<&>",
          "%s", "%v", "{}", "$x", " ", "  ", "\\n", "${x}", "\u200b", "\u0301", "ǅ", "ﬁ", "İ",
          "\udcff", "\udce4\udcb8"]  # the last two: bytes that are not UTF-8 (written \xff, \xe4\xb8)


def go_quote(s, rng=None):
    """A Go string literal for s: interpreted (escapes chosen at random) or raw."""
    if rng and rng.random() < 0.15 and not re.search("[`\r\ufeff\x00\udc80-\udcff]", s):
        return "`" + s + "`"
    out = ['"']
    for ch in s:
        c = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif c < 0x20 or c == 0x7f:
            out.append("\\x%02x" % c)
        elif 0xdc80 <= c <= 0xdcff:
            out.append("\\x%02x" % (c - 0xdc00))
        elif c == 0xfeff or (rng and rng.random() < 0.05 and c > 0x7f):
            out.append("\\u%04x" % c if c <= 0xffff else "\\U%08x" % c)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


class Case:
    """One flow script: nodes in declaration order, each with its statements."""

    def __init__(self):
        self.nodes = []  # dicts: id, var, kind, deps (vars), lines, mut (lines), schema
        self.decls = []  # package-level declarations
        self.files = {}  # extra files of the script directory: name -> bytes
        self.meta = None  # meta.json text, or None

    def render(self, drop=(), drop_mut=False):
        """The etl.go text, without the nodes whose var is in drop."""
        lines = ["package main", "", 'import . "drovan/internal/framework"', ""]
        lines += self.decls
        lines += ["func DefineETL() []Node {"]
        used = set()
        kept = [n for n in self.nodes if n["var"] not in drop]
        for n in kept:
            lines += ["\t" + x for x in n["lines"]]
            if not drop_mut:
                lines += ["\t" + x for x in n["mut"]]
            used.update(n["deps"])
        leaves = [n["var"] for n in kept if n["var"] not in used]
        lines.append("\treturn []Node{" + ", ".join(leaves) + "}")
        lines.append("}")
        return "\n".join(lines) + "\n"

    def closure(self, var):
        """var and every node downstream of it."""
        out = {var}
        for n in self.nodes:
            if any(d in out for d in n["deps"]):
                out.add(n["var"])
        return out


class Gen:
    def __init__(self, seed, index):
        self.rng = random.Random("%s/%d" % (seed, index))
        self.case = Case()
        self.nid = 0
        self.plain = False

    # -- texts and numbers -------------------------------------------------
    def text(self, plain_p=0.6, maxlen=4):
        r = self.rng
        if self.plain or r.random() < plain_p:
            return r.choice(WORDS + CN_NAMES)
        if r.random() < 0.05:
            return ""
        return "".join(r.choice(PIECES) for _ in range(r.randint(1, maxlen)))

    def lit(self, s):
        return go_quote(s, self.rng)

    def tlit(self, plain_p=0.6):
        return self.lit(self.text(plain_p))

    def number(self):
        r = self.rng
        return r.choice([0, 1, -1, 7, 120, -40, 2 ** 31 - 1, -2 ** 31, 2 ** 53, 2 ** 53 + 1, 2 ** 62,
                         2 ** 63 - 1, -2 ** 63, 10 ** 15, 999999, r.randint(-10 ** 6, 10 ** 6)])

    def position(self):
        r = self.rng
        if r.random() < 0.7:
            return "Position{X: %d, Y: %d}" % (r.randint(0, 2000), r.randint(-500, 2000))
        if r.random() < 0.3:
            return "Position{}"
        return "Position{X: %d, Y: %d}" % (self.number(), self.number())

    def float_lit(self):
        r = self.rng
        return r.choice(["1.5", "0.1", "1e21", "1e20", "1e-7", "1e-6", "123456789.125", "-0.0", "2.5e-300",
                         "1.7976931348623157e308", "5e-324", "100", "-3", "0.000001", "1e6", "1.5e6",
                         "9007199254740993", "1.2345678901234567e19", "3.0", "-1e-10"])

    def generic(self, depth=0):
        """A Go expression of type interface{} with a JSON form."""
        r = self.rng
        k = r.randrange(8 if depth < 2 else 5)
        if k == 0:
            return self.tlit(0.5)
        if k == 1:
            return self.float_lit()
        if k == 2:
            return str(self.number())
        if k == 3:
            return r.choice(["true", "false", "nil"])
        if k == 4:
            return self.tlit(0.8)
        if k in (5, 6):
            items = ", ".join(self.tlit(0.7) + ": " + self.generic(depth + 1) for _ in range(r.randint(0, 3)))
            return "map[string]interface{}{" + items + "}"
        return "[]interface{}{" + ", ".join(self.generic(depth + 1) for _ in range(r.randint(0, 3))) + "}"

    # -- nodes ---------------------------------------------------------------
    def new_id(self):
        self.nid += 1
        r = self.rng
        k = r.random()
        if k < 0.7:
            nid = "id_%d" % (1751601378000 + self.nid * 7 + r.randrange(7))
        elif k < 0.85:
            nid = "tasks_%s_%d" % (r.choice(["legacy", "out", "a1B2"]), self.nid)
        else:
            nid = "id_%s_%d" % (r.choice(["x", "Ab", "q9"]), self.nid)
        return nid

    def add(self, kind, lines, deps, schema, nid, mut=None):
        var = lines[-1].split(" := ")[0]
        self.case.nodes.append({"id": nid, "var": var, "kind": kind, "deps": deps, "lines": lines,
                                "mut": mut or [], "schema": schema})

    def pick(self, k=1, distinct=True):
        cands = [n for n in self.case.nodes if n["kind"] not in ("output", "sink")]
        if len(cands) < (k if distinct else 1):
            return None
        if distinct:
            return self.rng.sample(cands[-8:] if len(cands) > 8 else cands, k)
        return [self.rng.choice(cands) for _ in range(k)]

    def cols(self, schema, k=None):
        names = [c for c, _ in schema] or ["order_id"]
        k = k if k is not None else self.rng.randint(0, min(3, len(names)))
        return [self.rng.choice(names) for _ in range(k)]

    def colname(self, schema):
        if self.rng.random() < 0.85:
            return self.cols(schema, 1)[0]
        return self.text(0.2)

    def ftype(self):
        r = self.rng
        if r.random() < 0.9:
            return "FieldType" + r.choice(FIELD_TYPES)
        return self.lit(r.choice(["", "VARCHAR", "string", "BYTE"]))

    def gen_input(self, nid, var):
        r = self.rng
        words = r.sample(WORDS, r.randint(0, 6))
        schema = [(w, WORD_TYPES[w]) for w in words]
        fields = []
        for w, t in schema:
            k = r.random()
            if k < 0.6:
                fields.append("BasicField(%s, FieldType%s)" % (self.lit(w), t))
            elif k < 0.8:
                alias = w if r.random() < 0.3 else self.text(0.4)
                fields.append("BasicFieldWithAlias(%s, FieldType%s, %s)" % (self.lit(w), t, self.lit(alias)))
            else:
                fields.append("Field{Name: %s, Type: FieldType%s, Alias: %s}" % (self.lit(w), t, self.tlit(0.5)))
        ds = r.choice(["ds_%d" % self.nid, "ds_%d" % self.nid, "ds_shared", self.text(0.7) + "_ds"])
        flist = "[]Field{" + ", ".join(fields) + "}"
        if r.random() < 0.7:
            line = "%s := BasicInputDataset(%s, %s, %s, %s, %s)" % (var, self.lit(nid), self.tlit(), self.lit(ds),
                                                                   flist, self.position())
        else:
            parts = ["BaseConfig: BaseConfig{Position: %s}" % self.position(), "InputDsID: %s" % self.lit(ds)]
            if fields or r.random() < 0.5:
                parts.append("Fields: " + flist)
            line = "%s := NewInputDataset(%s, %s, InputDatasetConfig{%s})" % (var, self.lit(nid), self.tlit(),
                                                                             ", ".join(parts))
        self.add("input", [line], [], schema, nid)

    def gen_datasource_in(self, nid, var):
        r = self.rng
        parts = ["BaseConfig: BaseConfig{Position: %s}" % self.position(), "AcId: %s" % self.tlit(),
                 "CnId: %s" % self.tlit(), "Sql: %s" % self.lit(self.sql_text([]))]
        if r.random() < 0.5:
            parts.append("SourceType: %s" % self.tlit())
        r.shuffle(parts)
        line = "%s := BasicInputDatasource(%s, %s, InputDatasourceConfig{%s})" % (var, self.lit(nid), self.tlit(),
                                                                                 ", ".join(parts))
        self.add("input", [line], [], [("order_id", "STRING")], nid)

    def sql_text(self, srcs):
        r = self.rng
        cols = ", ".join(r.sample(WORDS, 3))
        base = "SELECT %s FROM input1" % cols
        k = r.random()
        if k < 0.3 or self.plain:
            return base
        if k < 0.5:
            return base + " WHERE name = '%s' -- 注释 \"x\"\n" % self.text(0.3).replace("'", "''")
        if k < 0.6:
            return "SELECT `订单 金额` AS `金额`, a AS b FROM input1\n\n\t/* 块 */ WHERE c <> 'it''s \\ ok'"
        if k < 0.7:
            return "\n".join("SELECT %s, '%d' AS c%d FROM input1 UNION ALL" % (cols, i, i) for i in range(200)) + \
                " SELECT %s, 'z' AS cz FROM input1" % cols
        if k < 0.8 and len(srcs) > 1:
            return "SELECT a.*, b.x FROM input1 a JOIN input2 b ON a.k = b.k"
        return "select\t%s\r\nfrom input1 -- trailing\n" % cols

    def gen_sql(self, nid, var, srcs):
        r = self.rng
        stem_lines = []
        sql = self.sql_text(srcs)
        if r.random() < 0.3:
            fname = "q_%d.sql" % self.nid
            self.case.files[fname] = sql.encode("utf-8", "surrogateescape")
            sqlvar = "sqltext_%d" % self.nid
            stem_lines.append("%s := ReadSQLFile(%s)" % (sqlvar, self.lit(fname) if r.random() < 0.8
                                                         else "`" + fname + "`"))
            sqlexpr = sqlvar
        else:
            sqlexpr = self.lit(sql)
        lst = "[]Node{" + ", ".join(s["var"] for s in srcs) + "}"
        if r.random() < 0.6:
            line = "%s := BasicSqlScript(%s, %s, %s, %s, %s)" % (var, self.lit(nid), self.tlit(), lst, sqlexpr,
                                                                self.position())
        else:
            parts = ["BaseConfig: BaseConfig{Position: %s}" % self.position(), "SQL: " + sqlexpr]
            if r.random() < 0.7:
                parts.append("SqlStatus: %s" % self.lit(r.choice(["valid", "", "invalid", "UNCHECKED", self.text()])))
            if r.random() < 0.5:
                items = []
                for i in range(r.randint(0, 3)):
                    items.append("%s: %s" % (self.lit("input%d" % (i + 1) if r.random() < 0.6 else self.text()),
                                             self.tlit(0.5) if r.random() < 0.8 else self.generic()))
                parts.append("Aliases: map[string]interface{}{" + ", ".join(items) + "}")
            if r.random() < 0.5:
                parts.append("EnableInputAlias: %s" % r.choice(["true", "false"]))
            line = "%s := NewSqlScript(%s, %s, %s, SqlScriptConfig{%s})" % (var, self.lit(nid), self.tlit(), lst,
                                                                           ", ".join(parts))
        self.add("sql", stem_lines + [line], [s["var"] for s in srcs], [], nid)

    def gen_calc(self, nid, var, src):
        r = self.rng
        forms = []
        schema = list(src["schema"])
        keys = set()
        for i in range(r.randint(0, 3)):
            name = r.choice(WORDS) if r.random() < 0.7 else self.text(0.3)
            key = "k%d" % i if r.random() < 0.8 else ""
            expr = r.choice(["[amount] * 2", "CONCAT([city], '-', [region])", self.text(0.3), "",
                             "IF([qty] > 0, \"是\", `否`)"])
            ft = "FieldType" + WORD_TYPES[name] if name in WORD_TYPES else self.ftype()
            if r.random() < 0.5:
                forms.append("Formula{Name: %s, Type: %s, Expr: %s, Key: %s}" % (self.lit(name), ft, self.lit(expr),
                                                                                self.lit(key)))
            else:
                forms.append("Formula{%s, %s, %s, %s}" % (self.lit(name), ft, self.lit(expr), self.lit(key)))
            if name in WORD_TYPES:
                schema.append((name, WORD_TYPES[name]))
        flist = "[]Formula{" + ", ".join(forms) + "}"
        if r.random() < 0.7:
            line = "%s := BasicCalculator(%s, %s, %s, %s, %s)" % (var, self.lit(nid), self.tlit(), src["var"], flist,
                                                                 self.position())
        else:
            f = "Formulas: " + flist if (forms or r.random() < 0.7) else ""
            line = "%s := NewCalculator(%s, %s, %s, CalculatorConfig{BaseConfig: BaseConfig{Position: %s}%s})" % (
                var, self.lit(nid), self.tlit(), src["var"], self.position(), ", " + f if f else "")
        self.add("calc", [line], [src["var"]], schema, nid)

    def gen_select(self, nid, var, src):
        r = self.rng
        items = []
        schema = []
        for c in self.cols(src["schema"]):
            k = r.random()
            if k < 0.4:
                items.append("BasicColumnSetting(%s)" % self.lit(c))
                schema.append((c, WORD_TYPES.get(c, "STRING")))
            elif k < 0.7:
                nn = c if r.random() < 0.3 else self.text(0.3)
                items.append("ColumnSetting{Name: %s, NewName: %s}" % (self.lit(c), self.lit(nn)))
            else:
                items.append("ColumnSetting{%s, %s}" % (self.lit(c), self.tlit(0.3)))
        lst = "[]ColumnSetting{" + ", ".join(items) + "}"
        if r.random() < 0.7:
            line = "%s := BasicSelectColumns(%s, %s, %s, %s, %s)" % (var, self.lit(nid), self.tlit(), src["var"], lst,
                                                                    self.position())
        else:
            line = "%s := NewSelectColumns(%s, %s, %s, SelectColumnsConfig{BaseConfig{%s}, %s})" % (
                var, self.lit(nid), self.tlit(), src["var"], self.position(), lst)
        self.add("select", [line], [src["var"]], schema, nid)

    def strlist(self, schema):
        return "[]string{" + ", ".join(self.lit(c if self.rng.random() < 0.8 else self.text(0.3))
                                        for c in self.cols(schema)) + "}"

    def gen_dedup(self, nid, var, src):
        if self.rng.random() < 0.7:
            line = "%s := BasicRemoveDuplicates(%s, %s, %s, %s, %s)" % (var, self.lit(nid), self.tlit(), src["var"],
                                                                       self.strlist(src["schema"]), self.position())
        else:
            line = "%s := NewRemoveDuplicates(%s, %s, %s, RemoveDuplicatesConfig{ColumnNames: %s})" % (
                var, self.lit(nid), self.tlit(), src["var"], self.strlist(src["schema"]))
        self.add("dedup", [line], [src["var"]], src["schema"], nid)

    def gen_trim(self, nid, var, src):
        line = "%s := BasicTrimColumns(%s, %s, %s, %s, %s)" % (var, self.lit(nid), self.tlit(), src["var"],
                                                              self.strlist(src["schema"]), self.position())
        self.add("trim", [line], [src["var"]], src["schema"], nid)

    def gen_combine(self, nid, var, src):
        r = self.rng
        sep = r.choice([",", "", "-", "\t", "\\", "、", "\"", " | "])
        line = "%s := BasicCombineColumns(%s, %s, %s, %s, %s, %s, %s, %s)" % (
            var, self.lit(nid), self.tlit(), src["var"], self.lit(r.choice(WORDS) if r.random() < 0.7 else self.text()),
            self.strlist(src["schema"]), self.lit(sep), r.choice(["true", "false"]), self.position())
        self.add("combine", [line], [src["var"]], src["schema"], nid)

    def gen_join(self, nid, var, left, right):
        r = self.rng
        jt = r.choice(list(JOIN_CONST))
        jtexpr = JOIN_CONST[jt] if r.random() < 0.9 else self.lit(jt)
        pairs = []
        for _ in range(r.randint(1, 3)):
            a = self.colname(left["schema"])
            b = self.colname(right["schema"])
            pairs.append("BasicJoinColumnPair(%s, %s)" % (self.lit(a), self.lit(b)) if r.random() < 0.8
                         else "JoinColumnPair{LeftColumn: %s, RightColumn: %s}" % (self.lit(a), self.lit(b)))
        outs = []
        schema = []
        for _ in range(r.randint(1, 4)):
            fl = r.random() < 0.5
            c = self.colname((left if fl else right)["schema"])
            k = r.random()
            side = "Left" if fl else "Right"
            if k < 0.5:
                outs.append("BasicJoinOutputFrom%s(%s)" % (side, self.lit(c)))
            elif k < 0.85:
                alias = c if r.random() < 0.2 else self.text(0.3)
                outs.append("BasicJoinOutputFrom%sWithAlias(%s, %s)" % (side, self.lit(c), self.lit(alias)))
            else:
                outs.append("JoinOutputColumn{FromLeft: %s, ColumnName: %s, Alias: %s}" % (
                    "true" if fl else "false", self.lit(c), self.tlit(0.3)))
        pl = "[]JoinColumnPair{" + ", ".join(pairs) + "}"
        ol = "[]JoinOutputColumn{" + ", ".join(outs) + "}"
        if r.random() < 0.7:
            line = "%s := BasicJoinData(%s, %s, %s, %s, %s, %s, %s, %s)" % (
                var, self.lit(nid), self.tlit(), left["var"], right["var"], jtexpr, pl, ol, self.position())
        else:
            line = ("%s := NewJoinData(%s, %s, %s, %s, JoinDataConfig{BaseConfig: BaseConfig{Position: %s}, "
                    "JoinType: %s, JoinColumns: %s, OutputColumns: %s})") % (
                var, self.lit(nid), self.tlit(), left["var"], right["var"], self.position(), jtexpr, pl, ol)
        self.add("join", [line], [left["var"], right["var"]], schema, nid)

    def gen_groupby(self, nid, var, src):
        r = self.rng
        dims, mets, schema = [], [], []
        for c in self.cols(src["schema"]):
            t = "FieldType" + WORD_TYPES.get(c, "STRING") if r.random() < 0.9 else self.ftype()
            k = r.random()
            if k < 0.5:
                dims.append("BasicGroupByColumn(%s, %s)" % (self.lit(c), t))
            elif k < 0.8:
                dims.append("BasicGroupByColumnWithAlias(%s, %s, %s)" % (self.lit(c), t, self.lit(
                    c if r.random() < 0.3 else self.text(0.3))))
            else:
                dims.append("GroupByColumn{Name: %s, Type: %s, NewName: %s}" % (self.lit(c), t, self.tlit(0.3)))
        for c in self.cols(src["schema"]):
            t = "FieldType" + WORD_TYPES.get(c, "STRING")
            a = AGGR_CONST[r.choice(list(AGGR_CONST))]
            k = r.random()
            if k < 0.5:
                mets.append("BasicAggregationColumn(%s, %s, %s)" % (self.lit(c), t, a))
            elif k < 0.8:
                mets.append("BasicAggregationColumnWithAlias(%s, %s, %s, %s)" % (self.lit(c), t, a, self.lit(
                    c if r.random() < 0.3 else self.text(0.3))))
            else:
                mets.append("AggregationColumn{Name: %s, Type: %s, NewName: %s, AggregationType: %s}" % (
                    self.lit(c), t, self.tlit(0.3), a))
        dl = "[]GroupByColumn{" + ", ".join(dims) + "}"
        ml = "[]AggregationColumn{" + ", ".join(mets) + "}"
        if r.random() < 0.7:
            line = "%s := BasicGroupBy(%s, %s, %s, %s, %s, %s)" % (var, self.lit(nid), self.tlit(), src["var"], dl, ml,
                                                                  self.position())
        else:
            parts = ["BaseConfig: BaseConfig{Position: %s}" % self.position()]
            if dims or r.random() < 0.5:
                parts.append("GroupByColumns: " + dl)
            if mets or r.random() < 0.5:
                parts.append("AggregationColumns: " + ml)
            line = "%s := NewGroupBy(%s, %s, %s, GroupByConfig{%s})" % (var, self.lit(nid), self.tlit(), src["var"],
                                                                       ", ".join(parts))
        self.add("groupby", [line], [src["var"]], schema, nid)

    def gen_filter(self, nid, var, src):
        r = self.rng
        conds = []
        for _ in range(r.randint(0, 3)):
            c = self.colname(src["schema"])
            op = r.choice(list(FILTER_OPS))
            opx = FILTER_OPS[op] if r.random() < 0.9 else self.lit(op)
            vals = []
            for _ in range(r.randint(0, 3)):
                k = r.random()
                if k < 0.5:
                    vals.append("BasicFilterValue(%s)" % self.tlit(0.4))
                elif k < 0.7:
                    vals.append("BasicFilterColumnValue(%s)" % self.lit(self.colname(src["schema"])))
                else:
                    vals.append("FilterValue{Value: %s, Type: %s}" % (self.tlit(0.4), r.choice(
                        ["FilterValueTypeVALUE", "FilterValueTypeCOLUMN", '""'])))
            vl = "[]FilterValue{" + ", ".join(vals) + "}" if (vals or r.random() < 0.7) else "nil"
            if r.random() < 0.5:
                conds.append("BasicFilterCondition(%s, %s, %s)" % (self.lit(c), opx, vl))
            else:
                parts = ["ColumnName: " + self.lit(c), "Operator: " + opx, "FilterValues: " + vl]
                if r.random() < 0.4:
                    parts.append("FdType: " + self.lit(r.choice(FIELD_TYPES + ["", "varchar"])))
                if r.random() < 0.4:
                    parts.append("FilterCategory: " + self.lit(r.choice(["SCOPE", "SELECT", "CONDITION", "", "x"])))
                if r.random() < 0.5:
                    parts.append("WithoutNull: Bool(%s)" % r.choice(["true", "false"]))
                conds.append("FilterCondition{" + ", ".join(parts) + "}")
        ct = r.choice(["CombineTypeAND", "CombineTypeOR", "CombineTypeAND"])
        cl = "[]FilterCondition{" + ", ".join(conds) + "}"
        if r.random() < 0.7:
            line = "%s := BasicFilterRows(%s, %s, %s, %s, %s, %s)" % (var, self.lit(nid), self.tlit(), src["var"], ct,
                                                                     cl, self.position())
        else:
            line = "%s := NewFilterRows(%s, %s, %s, FilterRowsConfig{BaseConfig{%s}, %s, %s})" % (
                var, self.lit(nid), self.tlit(), src["var"], self.position(), ct, cl)
        self.add("filter", [line], [src["var"]], src["schema"], nid)

    def gen_append(self, nid, var, srcs):
        r = self.rng
        ut = r.choice(list(UNION_CONST) + [""])
        utx = UNION_CONST[ut] if ut and r.random() < 0.9 else self.lit(ut)
        ss = r.choice([srcs[0]["id"], "", srcs[-1]["id"], self.text(0.5)])
        lst = "[]Node{" + ", ".join(s["var"] for s in srcs) + "}"
        schema = srcs[0]["schema"]
        if r.random() < 0.7:
            line = "%s := BasicAppendRows(%s, %s, %s, %s, %s, %s)" % (var, self.lit(nid), self.tlit(), lst, utx,
                                                                     self.lit(ss), self.position())
        else:
            line = ("%s := NewAppendRows(%s, %s, %s, AppendRowsConfig{BaseConfig: BaseConfig{Position: %s}, "
                    "UnionType: %s, SchemaSource: %s})") % (var, self.lit(nid), self.tlit(), lst, self.position(),
                                                           utx, self.lit(ss))
        self.add("append", [line], [s["var"] for s in srcs], schema, nid)

    def gen_output(self, nid, var, src):
        r = self.rng
        k = r.random()
        if k < 0.35:
            line = "%s := BasicOutputDataset(%s, %s, %s, %s, %s)" % (var, self.lit(nid), self.tlit(), src["var"],
                                                                    self.tlit(), self.position())
        elif k < 0.6:
            line = "%s := BasicOutputDatasetInDir(%s, %s, %s, %s, %s, %s)" % (
                var, self.lit(nid), self.tlit(), src["var"], self.tlit(), self.lit(r.choice(["", "dir9", self.text()])),
                self.position())
        else:
            parts = ["BaseConfig: BaseConfig{Position: %s}" % self.position(), "OutputDsName: " + self.tlit()]
            if r.random() < 0.3:
                parts.append("DataSource: &DataSource{Created: true, DsID: %s, Name: %s, DirPath: []DirPath{{%s, %s}}}"
                             % (self.tlit(), self.tlit(), self.tlit(), self.tlit()))
            if r.random() < 0.5:
                parts.append("ParentDirID: " + self.lit(r.choice(["", "d1", self.text()])))
            if r.random() < 0.5:
                parts.append("ChangeSchema: " + r.choice(["true", "false"]))
            if r.random() < 0.3:
                parts.append("ColumnAnnotations: []interface{}{%s}" % self.generic())
            if r.random() < 0.3:
                parts.append("PreClean: &PreCleanConfig{Enabled: true, Rule: %s}" % self.tlit())
            if r.random() < 0.5:
                pk = [self.lit(c) for c in self.cols(src["schema"])]
                if r.random() < 0.3:
                    pk += ['""', "5", "nil"]
                parts.append("PrimaryKeys: []interface{}{" + ", ".join(pk) + "}")
            line = "%s := NewOutputDataset(%s, %s, %s, OutputDatasetConfig{%s})" % (
                var, self.lit(nid), self.tlit(), src["var"], ", ".join(parts))
        self.add("output", [line], [src["var"]], [], nid)

    def gen_ds_out(self, nid, var, src):
        r = self.rng
        um = UPDATE_CONST[r.choice(list(UPDATE_CONST))]
        if r.random() < 0.5:
            parts = ["BaseConfig: BaseConfig{Position: %s}" % self.position(), "AcId: " + self.tlit(),
                     "CnId: " + self.tlit(), "TargetTable: " + self.tlit(), "UpdateMode: " + um]
            for f in ["Schema", "PreSql", "PostSql"]:
                if r.random() < 0.4:
                    parts.append("%s: %s" % (f, self.tlit(0.3)))
            if r.random() < 0.4:
                parts.append("BatchSize: %d" % self.number())
            if r.random() < 0.4:
                parts.append("PrimaryKeys: " + self.strlist(src["schema"]))
            line = "%s := BasicOutputDatasource(%s, %s, %s, OutputDatasourceConfig{%s})" % (
                var, self.lit(nid), self.tlit(), src["var"], ", ".join(parts))
        else:
            parts = ["BaseConfig: BaseConfig{Position: %s}" % self.position(), "UpdateMode: " + um]
            for f in ["OutputDsId", "OutputDsName", "ParentDirID"]:
                if r.random() < 0.5:
                    parts.append("%s: %s" % (f, self.tlit(0.5)))
            if r.random() < 0.4:
                parts.append("PrimaryKeys: " + self.strlist(src["schema"]))
            line = "%s := BasicIncrementOutputDataset(%s, %s, %s, IncrementOutputDatasetConfig{%s})" % (
                var, self.lit(nid), self.tlit(), src["var"], ", ".join(parts))
        self.add("output", [line], [src["var"]], [], nid)

    def gen_mapper(self, nid, var, src):
        r = self.rng
        if r.random() < 0.5:
            maps = ", ".join(self.generic() for _ in range(r.randint(0, 4)))
            line = "%s := BasicValueMapper(%s, %s, %s, %s, %s, []interface{}{%s}, %s, %s)" % (
                var, self.lit(nid), self.tlit(), src["var"], self.lit(self.colname(src["schema"])), self.tlit(0.5),
                maps, self.generic(), self.position())
        else:
            ms = []
            for _ in range(r.randint(0, 3)):
                parts = ["ColName: " + self.lit(self.colname(src["schema"]))]
                if r.random() < 0.7:
                    parts.append("OrigValue: StringPtr(%s)" % self.tlit(0.4))
                if r.random() < 0.7:
                    parts.append("ToValue: StringPtr(%s)" % self.tlit(0.4))
                ms.append("ColumnValueMapping{" + ", ".join(parts) + "}")
            line = "%s := BasicSingleValueMapper(%s, %s, %s, []ColumnValueMapping{%s}, %s)" % (
                var, self.lit(nid), self.tlit(), src["var"], ", ".join(ms), self.position())
        self.add("mapper", [line], [src["var"]], src["schema"], nid)

    def gen_custom(self, nid, var, srcs, typ, members=()):
        """A node of a type the script declares itself."""
        if not any(d.startswith("type scriptNode") for d in self.case.decls):
            self.case.decls += [
                "type scriptNode struct {",
                "\tid, name, typ string",
                "\tsrc           []Node",
                "\tm             map[string]interface{}",
                "}",
                "",
                "func (n *scriptNode) ID() string      { return n.id }",
                "func (n *scriptNode) Name() string    { return n.name }",
                "func (n *scriptNode) Type() string    { return n.typ }",
                "func (n *scriptNode) Sources() []Node { return n.src }",
                "func (n *scriptNode) ToMap() map[string]interface{} {",
                "\tm := map[string]interface{}{}",
                "\tfor k, v := range n.m {",
                "\t\tm[k] = v",
                "\t}",
                "\tids := []string{}",
                "\tfor _, s := range n.src {",
                "\t\tids = append(ids, s.ID())",
                "\t}",
                '\tm["id"], m["name"], m["type"], m["sources"] = n.id, n.name, n.typ, ids',
                "\treturn m",
                "}",
                "",
            ]
        r = self.rng
        items = []
        if r.random() < 0.9:
            items.append('"position": map[string]interface{}{"x": %s, "y": %s}' % (
                r.choice(["10", "1.5", "-3.75", "0", self.float_lit()]), r.choice(["20", "-0.5", "99.99"])))
        for k, v in members:
            items.append("%s: %s" % (self.lit(k), v))
        for _ in range(r.randint(0, 4) if not members else r.randint(0, 1)):
            items.append("%s: %s" % (self.tlit(0.7), self.generic()))
        col = lambda: self.lit(self.colname(srcs[0]["schema"]) if srcs else self.text())
        if typ == "SORT_ROWS" and r.random() < 0.9:
            specs = []
            for _ in range(r.randint(1, 3)):
                specs.append('map[string]interface{}{%s: %s, "order": %s, "desc": %s}' % (
                    r.choice(['"column"', '"name"']), col(), self.lit(r.choice(["ASC", "DESC", "desc", ""])),
                    r.choice(["true", "false", '"yes"'])))
            items.append('"sortSpecs": []interface{}{%s}' % ", ".join(specs))
        if typ == "GROUP_BY":
            items.append('"zoneData": map[string]interface{}{"row": []interface{}{map[string]interface{}{'
                         '"name": %s, "fdType": "STRING"}}}' % col())
            items.append('"newDim": []interface{}{map[string]interface{}{"name": %s, "expr": %s}}' % (
                self.tlit(0.5), self.lit("CONCAT([a], '" + self.text(0.3) + "')")))
        if typ == "JOIN_DATA" and len(srcs) >= 2:
            fuses = []
            for a, b in zip(srcs, srcs[1:]):
                fuses.append('map[string]interface{}{"leftKey": %s, "rightKey": %s, "joinType": %s, '
                             '"predicates": []interface{}{map[string]interface{}{"leftColumn": %s, "rightColumn": %s}}}'
                             % (self.lit(a["id"]), self.lit(b["id"]), self.lit(r.choice(["INNER", "LEFT_OUTER", "OUTER"])),
                                col(), col()))
            sel = ", ".join('map[string]interface{}{"name": %s, "dsKey": %s, "newName": %s}' % (
                col(), self.lit(x["id"]), self.tlit(0.5)) for x in srcs)
            items.append('"dataFusion": map[string]interface{}{"fusionType": "COLUMN", "dataSources": []interface{}{%s}, '
                         '"columnFuses": []interface{}{%s}, "selectedColumns": []interface{}{%s}}' % (
                             ", ".join('map[string]interface{}{"key": %s}' % self.lit(x["id"]) for x in srcs),
                             ", ".join(fuses), sel))
        if typ == "COLLAPSE_COLUMNS":
            items.append('"columns": []interface{}{map[string]interface{}{"name": %s, "newName": %s}}' % (
                col(), self.tlit(0.3)))
            items.append('"dimName": %s, "metricName": %s' % (self.tlit(0.3), self.tlit(0.3)))
        if typ == "UNCOLLAPSE_COLUMNS":
            items.append('"column": %s, "aggrColumn": %s, "aggrType": %s' % (
                col(), col(), self.lit(r.choice(["SUM", "cnt", "CNT_DISTINCT", "NUL", "", "max"]))))
            items.append('"fields": []interface{}{map[string]interface{}{"keyValue": %s, "targetName": %s}}' % (
                self.tlit(0.3), self.tlit(0.3)))
        line = "%s := &scriptNode{id: %s, name: %s, typ: %s, src: []Node{%s}, m: map[string]interface{}{%s}}" % (
            var, self.lit(nid), self.tlit(), self.lit(typ), ", ".join(s["var"] for s in srcs), ", ".join(items))
        kind = "sink" if typ == "DATA_EXPLORATION" else "custom"
        self.add(kind, [line], [s["var"] for s in srcs], srcs[0]["schema"] if srcs else [], nid)

    def gen_odd(self, nid, var, src, two):
        """Flows at the edges: a self-join, a nil source, a value without a JSON form, clashing stems."""
        r = self.rng
        k = r.randrange(4)
        if k == 0:
            line = ("%s := BasicJoinData(%s, %s, %s, %s, %s, []JoinColumnPair{BasicJoinColumnPair(%s, %s)}, "
                    "[]JoinOutputColumn{BasicJoinOutputFromLeft(%s), BasicJoinOutputFromRight(%s)}, %s)") % (
                var, self.lit(nid), self.tlit(), src["var"], src["var"], r.choice(list(JOIN_CONST.values())),
                self.lit("a"), self.lit("b"), self.lit("a"), self.lit("b"), self.position())
            self.add("join", [line], [src["var"], src["var"]], [], nid)
        elif k == 1:
            line = "%s := BasicOutputDataset(%s, %s, nil, %s, %s)" % (var, self.lit(nid), self.tlit(), self.tlit(),
                                                                     self.position())
            self.add("output", [line], [], [], nid)
        elif k == 2:
            line = ("%s := BasicValueMapper(%s, %s, %s, \"c\", \"t\", []interface{}{1 / zero}, nil, %s)"
                    % (var, self.lit(nid), self.tlit(), src["var"], self.position()))
            if "var zero float64" not in self.case.decls:
                self.case.decls += ["var zero float64", ""]
            self.add("mapper", [line], [src["var"]], [], nid)
        else:
            # Two ids with one stem: id_tasks_N and tasks_N.
            other = "tasks_%d" % self.nid
            l1 = "%s := BasicTrimColumns(%s, %s, %s, []string{}, Position{})" % (var, self.lit("id_" + other),
                                                                              self.tlit(), src["var"])
            self.add("trim", [l1], [src["var"]], src["schema"], "id_" + other)
            var2 = var + "_b"
            l2 = "%s := BasicTrimColumns(%s, %s, %s, []string{}, Position{})" % (var2, self.lit(other), self.tlit(),
                                                                              var)
            self.add("trim", [l2], [var], src["schema"], other)

    PLATFORM_KEYS = {
        "SQL_SCRIPT": ["sql", "sqlStatus", "aliases", "enableInputAlias"],
        "OUTPUT_DATASET": ["outputDsName", "parentDirId", "changeSchema", "primaryKeys"],
        "CALCULATOR": ["formulas"],
        "SELECT_COLUMNS": ["columns"],
        "REMOVE_DUPLICATES": ["columnNames"],
        "TRIM_COLUMNS": ["columnNames"],
        "COMBINE_COLUMNS": ["targetFieldName", "fields", "separator", "removeSelectedFields"],
        "FILTER_ROWS": ["combineType", "conditions"],
        "GROUP_BY": ["zoneData"],
        "APPEND_ROWS": ["dataFusion"],
        "INPUT_DATASET": ["inputDsId", "fields"],
    }

    def platform_value(self, typ, key, srcs):
        """A member in the platform's shape, or of another kind now and then."""
        r = self.rng
        if r.random() < 0.2:
            return self.generic()
        col = lambda: self.lit(self.colname(srcs[0]["schema"]) if srcs else self.text())
        obj = lambda *kv: "map[string]interface{}{" + ", ".join("%s: %s" % (self.lit(k), v) for k, v in kv) + "}"
        arr = lambda items: "[]interface{}{" + ", ".join(items) + "}"
        many = lambda f: arr([f() for _ in range(r.randint(0, 3))])
        if key in ("sql", "sqlStatus", "outputDsName", "parentDirId", "inputDsId", "targetFieldName", "separator",
                   "combineType"):
            if key == "sql":
                return self.lit(self.sql_text(srcs))
            if key == "combineType":
                return self.lit(r.choice(["AND", "OR", "", "or"]))
            return self.tlit(0.5)
        if key in ("enableInputAlias", "changeSchema", "removeSelectedFields"):
            return r.choice(["true", "false", '"true"'])
        if key in ("primaryKeys", "columnNames", "fields") and typ != "INPUT_DATASET":
            return arr([col() if r.random() < 0.8 else self.generic() for _ in range(r.randint(0, 3))])
        if key == "aliases":
            return obj(*[("input%d" % (i + 1), self.generic() if r.random() < 0.3 else self.tlit())
                         for i in range(r.randint(0, 2))])
        if key == "formulas":
            return many(lambda: obj(("name", col()), ("type", self.lit(r.choice(FIELD_TYPES))),
                                    ("expr", self.tlit(0.3)), ("key", self.lit("k%d" % r.randrange(9)))))
        if key == "columns":
            return many(lambda: obj(("name", col()), ("newName", self.tlit(0.4)),
                                    ("isIgnored", r.choice(["true", "false", '"true"', "nil"]))))
        if key == "fields":
            return many(lambda: obj(("name", col()), ("type", self.lit(r.choice(FIELD_TYPES))),
                                    (r.choice(["alias", "displayName", "showName"]), self.tlit(0.4))))
        if key == "conditions":
            return many(lambda: obj(("name", col()), ("filterType", self.lit(r.choice(list(FILTER_OPS)))),
                                    ("filterValue", many(lambda: obj(("v", r.choice([self.tlit(0.4), self.float_lit(),
                                                                                     "nil", "true"])),
                                                                     ("type", self.lit(r.choice(["VALUE", "COLUMN", ""])))))),
                                    ("fdType", self.lit(r.choice(FIELD_TYPES + [""]))),
                                    ("filterCategory", self.lit(r.choice(["SCOPE", "SELECT", "CONDITION", ""]))),
                                    ("withoutNull", r.choice(["true", "false"]))))
        if key == "zoneData":
            ent = lambda m: obj(("name", col()), ("fdType", self.lit(r.choice(FIELD_TYPES + ["", "BYTE"]))),
                                ("alias", self.tlit(0.4)),
                                *([("aggrType", self.lit(r.choice(["SUM", "CNT", "NUL", "CNT_DISTINCT", "AVG"])))]
                                  if m else []))
            return obj(("row", many(lambda: ent(False))), ("metric", many(lambda: ent(True))))
        if key == "dataFusion":
            return obj(("fusionType", '"ROW"'), ("unionType", self.lit(r.choice(list(UNION_CONST) + [""]))),
                       ("schemaSource", self.lit(srcs[0]["id"] if srcs else "")),
                       ("dataSources", arr([obj(("key", self.lit(x["id"]))) for x in srcs])))
        return self.generic()

    def gen_platform(self, nid, var, srcs):
        """A script node whose record is in the platform's shape, as a platform document holds it."""
        r = self.rng
        typ = r.choice(sorted(self.PLATFORM_KEYS))
        if typ == "APPEND_ROWS" and len(srcs) < 2:
            typ = "SQL_SCRIPT"
        if typ == "INPUT_DATASET":
            srcs = []
        self.gen_custom(nid, var, srcs, typ, [(k, self.platform_value(typ, k, srcs)) for k in self.PLATFORM_KEYS[typ]
                                              if r.random() < 0.9])

    def gen_loaded(self, nid, var, srcs):
        """A node file written by hand, loaded with LoadNodeFromFile."""
        r = self.rng
        typ = r.choice(NODE_FILE_TYPES)
        fname = "node_file_%d.json" % self.nid
        body = {"id": nid, "name": self.text(0.5), "type": typ, "position": {"x": r.choice([1, 2.5, -7]), "y": 3}}
        for _ in range(r.randint(0, 4)):
            body[self.text(0.7)] = r.choice([1.0, 1e21, 1e-7, 0.1, 2 ** 63, -0.0, "x\u2028", None, [1, "二"],
                                             {"a": {"b": []}}, 12345678901234567890, True])
        text = json.dumps(body, ensure_ascii=r.random() < 0.5, indent=r.choice([None, 2]))
        self.case.files[fname] = text.encode("utf-8", "surrogateescape")
        args = [self.lit(fname) if r.random() < 0.8 else "`" + fname + "`"] + [s["var"] for s in srcs]
        line = "%s := LoadNodeFromFile(%s)" % (var, ", ".join(args))
        self.add("mapper" if srcs else "input", [line], [s["var"] for s in srcs], srcs[0]["schema"] if srcs else [],
                 nid)

    def mutate(self):
        """Changes to a built node through *BaseNode, after construction."""
        r = self.rng
        base = [n for n in self.case.nodes if n["lines"][-1].split(" := ")[1].startswith(("Basic", "New"))
                and not n["lines"][-1].split(" := ")[1].startswith(("BasicFi", "BasicCo"))
                or n["lines"][-1].split(" := ")[1].startswith(("BasicFilterRows(", "BasicCombineColumns("))]
        loaded = [n for n in self.case.nodes if " := LoadNodeFromFile(" in n["lines"][-1]]
        if loaded and (not base or r.random() < 0.3):
            n = r.choice(loaded)
            b = "l_" + n["var"]
            op = r.choice(["%s.NodeName = %s" % (b, self.tlit(0.3)),
                           "%s.RawData[%s] = %s" % (b, self.tlit(0.5), self.generic()),
                           '%s.RawData["position"] = map[string]interface{}{"x": %s, "y": 1}' % (b, self.float_lit())])
            n["mut"] = ["%s := %s.(*LoadedNode)" % (b, n["var"]), op]
            return
        if not base:
            return
        n = r.choice(base)
        b = "b_" + n["var"]
        ops = []
        k = r.random()
        if k < 0.4:
            ops.append("%s.NodeName = %s" % (b, self.tlit(0.3)))
        elif k < 0.6:
            ops.append('%s.Options["position"] = map[string]interface{}{"x": %s, "y": %s}' % (
                b, self.float_lit(), r.choice(["-0.5", "7", "1e3"])))
        elif k < 0.8:
            ops.append("%s.Options[%s] = %s" % (b, self.tlit(0.5), self.generic()))
        else:
            ops.append("%s.NodeName = %s.NodeName + %s" % (b, b, self.tlit(0.3)))
        n["mut"] = ["%s := %s.(*BaseNode)" % (b, n["var"])] + ops

    def build(self):
        r = self.rng
        count = r.randint(1, 9)
        weights = [("input", 14), ("dsin", 3), ("sql", 12), ("calc", 9), ("select", 8), ("dedup", 5), ("trim", 4),
                   ("combine", 4), ("join", 9), ("groupby", 8), ("filter", 9), ("append", 5), ("output", 10),
                   ("dsout", 4), ("mapper", 5), ("custom", 5), ("loaded", 3),
                   ("odd", 2), ("platform", 4)]
        kinds = [k for k, _ in weights]
        ws = [w for _, w in weights]
        for _ in range(count):
            nid = self.new_id()
            stem = nid[3:] if nid.startswith("id_") else nid
            var = "node_" + re.sub(r"\W", "_", stem)
            kind = r.choices(kinds, ws)[0] if self.case.nodes else r.choice(["input", "input", "dsin", "loaded"])
            one = self.pick(1)
            two = self.pick(2)
            if kind == "input":
                self.gen_input(nid, var)
            elif kind == "dsin":
                self.gen_datasource_in(nid, var)
            elif kind == "loaded":
                self.gen_loaded(nid, var, self.pick(r.randint(0, 2)) or [])
            elif one is None:
                self.gen_input(nid, var)
            elif kind == "sql":
                self.gen_sql(nid, var, self.pick(r.randint(1, 3)) or one)
            elif kind == "calc":
                self.gen_calc(nid, var, one[0])
            elif kind == "select":
                self.gen_select(nid, var, one[0])
            elif kind == "dedup":
                self.gen_dedup(nid, var, one[0])
            elif kind == "trim":
                self.gen_trim(nid, var, one[0])
            elif kind == "combine":
                self.gen_combine(nid, var, one[0])
            elif kind == "join" and two:
                self.gen_join(nid, var, two[0], two[1])
            elif kind == "append" and two:
                self.gen_append(nid, var, self.pick(r.randint(2, 3)) or two)
            elif kind == "groupby":
                self.gen_groupby(nid, var, one[0])
            elif kind == "filter":
                self.gen_filter(nid, var, one[0])
            elif kind == "output":
                self.gen_output(nid, var, one[0])
            elif kind == "dsout":
                self.gen_ds_out(nid, var, one[0])
            elif kind == "mapper":
                self.gen_mapper(nid, var, one[0])
            elif kind == "custom":
                typ = r.choice(NODE_FILE_TYPES + FALLBACK_TYPES + ["DATA_EXPLORATION", "JOIN_DATA", "GROUP_BY"])
                if typ == "JOIN_DATA":
                    srcs = self.pick(3) or one
                elif typ in FALLBACK_TYPES + ["GROUP_BY"] or r.random() < 0.8:
                    srcs = one
                else:
                    srcs = []
                self.gen_custom(nid, var, srcs, typ)
            elif kind == "platform":
                self.gen_platform(nid, var, self.pick(r.randint(1, 2)) or one)
            elif kind == "odd":
                self.gen_odd(nid, var, one[0], two)
            else:
                self.gen_sql(nid, var, one)
        if r.random() < 0.25:
            self.mutate()
        if r.random() < 0.25:
            self.case.meta = self.meta_json()
        return self.case

    def meta_json(self):
        r = self.rng
        ds = [n for n in self.case.nodes if "InputDataset(" in n["lines"][-1]]
        inputs = []
        for n in ds:
            m = re.search(r'InputDataset\("[^"]*", .*?, ("(?:[^"\\]|\\.)*"|`[^`]*`)', n["lines"][-1])
            if not m or r.random() < 0.3:
                continue
            entry = {"dsId": None, "name": self.text(0.5)}
            for k in ["displayType", "cascadeUpdateEnabled", "preview", "extra"]:
                if r.random() < 0.4:
                    entry[k] = r.choice(["EXCEL", False, True, {"config": {"a": 1}, "scope": "x"}, None, 1.5])
            entry["dsIdExpr"] = m.group(1)
            inputs.append(entry)
        doc = {}
        if r.random() < 0.5:
            doc["name"] = self.text(0.5)
        if r.random() < 0.3:
            doc["platform"] = r.choice(["bi", "workflow"])
        if r.random() < 0.3:
            doc["folderId"] = r.choice([12345, "f-1", None, {"a": [1, 2.5]}])
        if inputs or r.random() < 0.5:
            doc["inputs"] = inputs + ([r.choice([1, "x", None])] if r.random() < 0.2 else [])
        return doc


def finish_meta(case):
    """meta.json text: dataset ids taken from the literals the script holds (evaluated by Go's rules)."""
    if case.meta is None:
        return None
    doc = copy.deepcopy(case.meta)
    for e in doc.get("inputs", []):
        if isinstance(e, dict) and "dsIdExpr" in e:
            e["dsId"] = go_unquote(e.pop("dsIdExpr"))
    return json.dumps(doc, ensure_ascii=False, indent=2).encode("utf-8", "surrogateescape")


def go_unquote(lit):
    if lit.startswith("`"):
        return lit[1:-1]
    out, i, s = [], 1, lit
    while i < len(s) - 1:
        c = s[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = s[i + 1]
        if n == "x":
            out.append(chr(int(s[i + 2:i + 4], 16)))
            i += 4
        elif n == "u":
            out.append(chr(int(s[i + 2:i + 6], 16)))
            i += 6
        elif n == "U":
            out.append(chr(int(s[i + 2:i + 10], 16)))
            i += 10
        else:
            out.append({"n": "\n", "t": "\t", '"': '"', "\\": "\\"}[n])
            i += 2
    return "".join(out)


# ---------------------------------------------------------------------------
# What the importer and the runner make of a record.

def text(v):
    return v if isinstance(v, str) else ""


def lst(v):
    return v if isinstance(v, list) else None


def trunc(v):
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return 0
    if isinstance(v, float) and not math.isfinite(v):
        return 0
    t = int(v)
    return max(-2 ** 63, min(2 ** 63 - 1, t))


def position(rec):
    p = rec.get("position")
    if not isinstance(p, dict):
        return {"x": 0, "y": 0}
    return {"x": float(trunc(p.get("x"))), "y": float(trunc(p.get("y")))}


def go_default_text(v):
    """Go's %v of a decoded JSON value (lists and maps are not predicted)."""
    if isinstance(v, str):
        return v
    if v is None:
        return "<nil>"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return go_g(float(v))
    return None


def go_g(f):
    """strconv.FormatFloat(f, 'g', -1, 64), which %v of a float64 also gives."""
    if f == 0:
        return "-0" if math.copysign(1, f) < 0 else "0"
    neg = "-" if f < 0 else ""
    # The shortest digits come from repr; lay them out as Go does.
    r = repr(abs(f))
    if "e" in r:
        mant, exp = r.split("e")
        exp = int(exp)
        digits = mant.replace(".", "")
        point = 1 + exp
    else:
        ip, _, fp = r.partition(".")
        if fp == "0":
            fp = ""
        digits = (ip + fp).lstrip("0")
        point = len(ip) if ip != "0" else -(len(fp) - len(fp.lstrip("0")))
        if ip == "0":
            digits = fp.lstrip("0")
    digits = digits.rstrip("0") or "0"
    exp10 = point - 1
    if exp10 < -4 or exp10 >= 6:
        mant = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
        return "%s%se%s%02d" % (neg, mant, "-" if exp10 < 0 else "+", abs(exp10))
    if point <= 0:
        return neg + "0." + "0" * (-point) + digits
    if point >= len(digits):
        return neg + digits + "0" * (point - len(digits))
    return neg + digits[:point] + "." + digits[point:]


def filter_value_text(v):
    """The text the importer writes for a filter value's "v"."""
    if v is None:
        return ""
    s = go_default_text(v)
    return s


class Unpredicted(Exception):
    pass


def expected_doc2(doc1):
    """doc2 as the importer's reading rules and the runner's record rules make it from doc1.

    Returns (doc, notes): notes name the normalisations that applied."""
    notes = set()
    meta = [r for r in doc1.get("meta", []) if isinstance(r, dict)]
    by_id = {r.get("id"): r for r in meta}
    dropped = {r["id"] for r in meta if r.get("type") == "DATA_EXPLORATION"}
    if dropped:
        notes.add("DATA_EXPLORATION dropped")
    out = []
    recs = {}
    for r in meta:
        if r["id"] in dropped:
            continue
        srcs = [s for s in r.get("sources", []) if s not in dropped]
        e = expected_record(r, srcs, by_id, notes, doc1.get("inputs") if isinstance(doc1.get("inputs"), list) else [])
        recs[r["id"]] = e
        out.append(e)
    # Filter conditions look their column types up in the sources' records.
    for e in out:
        if e.get("type") == "FILTER_ROWS" and isinstance(e.get("conditions"), list):
            pass
    # The script returns the nodes that no node of the document names as a
    # source, and single-source statements write only their first source:
    # a node reached only through a further source is not in doc2.
    named = {x for r in meta if r["id"] not in dropped for x in r.get("sources", []) if x not in dropped}
    todo = [e["id"] for e in out if e["id"] not in named]
    reach = set()
    while todo:
        i = todo.pop()
        if i in reach or i not in recs:
            continue
        reach.add(i)
        todo += recs[i].get("sources", [])
    if len(reach) < len(out):
        notes.add("node reached only through a source the importer does not write is lost")
        out = [e for e in out if e["id"] in reach]
    doc = {k: v for k, v in doc1.items() if k != "meta"}
    doc["meta"] = out
    inputs = doc.get("inputs")
    if isinstance(inputs, list):
        # meta.json as the importer writes it: object entries without their
        # fields, with the input settings of the last input node of each
        # dataset; then the runner's merge of the nodes' field lists.
        extras = {}
        for r in meta:
            if r.get("type") == "INPUT_DATASET" and isinstance(r.get("inputDsId"), str):
                x = {k: r[k] for k in ("displayType", "cascadeUpdateEnabled", "preview") if k in r}
                if x:
                    extras[r["inputDsId"]] = x
        fields, candidates = {}, {}
        for e in out:
            if e.get("type") == "INPUT_DATASET" and text(e.get("inputDsId")) and isinstance(e.get("fields"), list):
                fields[e["inputDsId"]] = e["fields"]
                candidates.setdefault(e["inputDsId"], []).append(e["fields"])
        kept = []
        for x in inputs:
            if not isinstance(x, dict):
                notes.add("non-object inputs entries dropped")
                continue
            y = {k: v for k, v in x.items() if k != "fields"}
            if isinstance(y.get("dsId"), str):
                y.update(extras.get(y["dsId"], {}))
                if y["dsId"] in fields:
                    y["fields"] = [dict(f, seqNo=i) if isinstance(f, dict) else f
                                   for i, f in enumerate(fields[y["dsId"]])]
                    if len(candidates[y["dsId"]]) > 1:
                        # Several nodes read the dataset: which one gives the fields is not fixed.
                        y["fields?"] = [[dict(f, seqNo=i) for i, f in enumerate(c)] for c in candidates[y["dsId"]]]
                    for k in ("displayType", "cascadeUpdateEnabled", "preview"):
                        y.pop(k, None)
            kept.append(y)
        if not kept:
            doc["inputs"] = [] if fields else None
            notes.add("empty inputs written as null")
        else:
            doc["inputs"] = kept
        # The input records take the keys of their dataset's entry.
        entries = {y["dsId"]: y for y in kept if isinstance(y.get("dsId"), str)}
        for e in out:
            if e.get("type") == "INPUT_DATASET" and isinstance(e.get("inputDsId"), str) and e["inputDsId"] in entries:
                src = {x.get("dsId"): x for x in inputs if isinstance(x, dict)}.get(e["inputDsId"], {})
                for k, v in entries[e["inputDsId"]].items():
                    if k not in ("dsId", "name", "fields", "fields?"):
                        e[k] = src.get(k, v) if k not in ("displayType", "cascadeUpdateEnabled", "preview") else \
                            extras.get(e["inputDsId"], {}).get(k, src.get(k, v))
                e.setdefault("displayType", "CSV")
                e.setdefault("cascadeUpdateEnabled", False)
    return doc, notes


def expected_record(r, srcs, by_id, notes, doc1_inputs=()):
    t = r.get("type")
    base = {"id": r.get("id"), "name": r.get("name"), "type": t, "sources": list(srcs)}
    pos = position(r)
    if isinstance(r.get("position"), dict) and r["position"] != pos:
        if t not in NODE_FILE_TYPES:
            notes.add("position cut to integers")
    e = dict(base)
    advanced = t == "GROUP_BY" and any(isinstance(r.get(k), list) and r.get(k)
                                       for k in ("newDim", "newMetric", "newCalculationField"))
    if advanced or (t == "JOIN_DATA" and len(srcs) >= 3):
        t = "fallback"
    if t == "INPUT_DATASET":
        e["sources"] = []
        e["position"] = pos
        e["inputDsId"] = text(r.get("inputDsId"))
        fields = lst(r.get("fields"))
        if not fields and text(r.get("inputDsId")):
            for x in doc1_inputs:
                if isinstance(x, dict) and x.get("dsId") == r["inputDsId"] and isinstance(x.get("fields"), list):
                    if x["fields"]:
                        notes.add("empty field list taken from the inputs entry")
                    fields = x["fields"]
                    break
        if fields is None:
            notes.add("unset field list written as empty")
        out = []
        for f in fields or []:
            if not isinstance(f, dict):
                continue
            x = {"name": text(f.get("name")), "type": text(f.get("type"))}
            disp = next((text(f.get(k)) for k in ("alias", "displayName", "showName") if text(f.get(k))), "")
            if disp and disp != x["name"]:
                x["alias"] = disp
            elif "alias" in f:
                notes.add("field alias equal to its name dropped")
            out.append(x)
        e["fields"] = out
        for k in ("displayType", "cascadeUpdateEnabled", "preview"):
            if k in r:
                e[k] = r[k]
        return e
    if t == "OUTPUT_DATASET":
        pks = [p for p in (lst(r.get("primaryKeys")) or []) if isinstance(p, str) and p]
        if (lst(r.get("primaryKeys")) or []) != pks:
            notes.add("primary keys other than non-empty texts dropped")
        if r.get("dataSource") is not None or r.get("columnAnnotations") is not None or "preClean" in r:
            notes.add("output dataSource, columnAnnotations, preClean not imported")
        e.update({"sources": srcs[:1], "position": pos, "outputDsName": text(r.get("outputDsName")),
                  "dataSource": None, "parentDirId": text(r.get("parentDirId")),
                  "changeSchema": r.get("changeSchema") is True, "columnAnnotations": None,
                  "primaryKeys": pks or None})
        return e
    if t == "SQL_SCRIPT":
        aliases = r.get("aliases") if isinstance(r.get("aliases"), dict) and r.get("aliases") else None
        status = text(r.get("sqlStatus")) or "valid"
        if status != r.get("sqlStatus"):
            notes.add("empty sqlStatus written as valid")
        if aliases is not None:
            conv = {}
            for k, v in aliases.items():
                s = go_default_text(v)
                if s is None:
                    raise Unpredicted("alias value %r" % (v,))
                conv[k] = s
            if conv != aliases:
                notes.add("alias values written as texts")
            aliases = conv
        elif r.get("aliases") is not None:
            notes.add("empty aliases written as null")
        e.update({"position": pos, "sql": r.get("sql"), "sqlStatus": status, "aliases": aliases,
                  "enableInputAlias": r.get("enableInputAlias") is True})
        return e
    if t == "CALCULATOR":
        e.update({"sources": srcs[:1], "position": pos, "formulas": [
            {k: text(f.get(k)) for k in ("name", "type", "expr", "key")} for f in r.get("formulas", [])
            if isinstance(f, dict)]})
        return e
    if t == "SELECT_COLUMNS":
        cols = []
        for c in r.get("columns") or []:
            if not isinstance(c, dict) or c.get("isIgnored") is True:
                continue
            x = {"name": text(c.get("name")), "dsKey": r["id"], "isIgnored": False}
            if text(c.get("newName")):
                x["newName"] = text(c.get("newName"))
            cols.append(x)
        e.update({"sources": srcs[:1], "position": pos, "columns": cols})
        return e
    if t in ("REMOVE_DUPLICATES", "TRIM_COLUMNS"):
        e.update({"sources": srcs[:1], "position": pos,
                  "columnNames": [c for c in (lst(r.get("columnNames")) or []) if isinstance(c, str)]})
        return e
    if t == "COMBINE_COLUMNS":
        e.update({"sources": srcs[:1], "position": pos, "targetFieldName": text(r.get("targetFieldName")),
                  "fields": [c for c in (lst(r.get("fields")) or []) if isinstance(c, str)],
                  "separator": text(r.get("separator")),
                  "removeSelectedFields": r.get("removeSelectedFields") is True})
        return e
    if t == "GROUP_BY":
        zd = r.get("zoneData") or {}
        z = {}
        for part in ("row", "metric"):
            ents = []
            for c in zd.get(part) or []:
                if not isinstance(c, dict):
                    continue
                ft = c.get("fdType") if isinstance(c.get("fdType"), str) else "STRING"
                x = {"name": text(c.get("name")), "fdType": ft,
                     "metaType": "METRIC" if ft in ("INT", "LONG", "DOUBLE", "FLOAT", "DECIMAL", "SHORT", "BYTE")
                     else "DIM"}
                if part == "metric":
                    x["aggrType"] = {"COUNT": "CNT", "COUNT_DISTINCT": "CNT_DISTINCT",
                                     "FIRST_NOT_NULL": "NUL"}.get(c.get("aggrType"), c.get("aggrType"))
                a = text(c.get("alias"))
                if a and a != x["name"]:
                    x["alias"] = a
                ents.append(x)
            if ents:
                z[part] = ents
        e.update({"sources": srcs[:1], "position": pos, "zoneData": z})
        return e
    if t == "FILTER_ROWS":
        conds = []
        for c in r.get("conditions") or []:
            if not isinstance(c, dict):
                continue
            vals = []
            for v in c.get("filterValue") or []:
                if not isinstance(v, dict):
                    continue
                s = filter_value_text(v.get("v"))
                if s is None:
                    raise Unpredicted("filter value %r" % (v,))
                vals.append({"v": s or None, "type": text(v.get("type")) or "VALUE"})
            x = {"name": text(c.get("name")), "filterType": text(c.get("filterType")),
                 "filterValue": vals or None, "fdType": c.get("fdType"), "filterCategory": c.get("filterCategory"),
                 "withoutNull": c.get("withoutNull") is not False}
            if not text(c.get("fdType")) or not text(c.get("filterCategory")):
                raise Unpredicted("condition looks its type or category up again")
            conds.append(x)
        e.update({"sources": srcs[:1], "position": pos, "combineType": text(r.get("combineType")) or "AND",
                  "conditions": conds or None})
        return e
    if t == "JOIN_DATA":
        df = r.get("dataFusion")
        if len(srcs) != 2 or len(set(srcs)) != 2 or not isinstance(df, dict):
            raise Unpredicted("join of %d sources" % len(srcs))
        fuses = [f for f in df.get("columnFuses") or [] if isinstance(f, dict)]
        jts = {f.get("joinType") for f in fuses}
        preds = []
        for f in fuses:
            for p in f.get("predicates") or []:
                if text(p.get("leftColumn")) and text(p.get("rightColumn")):
                    preds.append(p)
                else:
                    notes.add("join pair with an empty column dropped")
        sel = []
        for c in df.get("selectedColumns") or []:
            if not text(c.get("name")):
                notes.add("join output column without name dropped")
                continue
            x = {"name": c["name"], "dsKey": c.get("dsKey")}
            nn = text(c.get("newName"))
            if nn and nn != c["name"]:
                x["newName"] = nn
            elif nn:
                notes.add("join alias equal to its name dropped")
            sel.append(x)
        if len(jts) != 1 or not preds or not sel:
            raise Unpredicted("join the importer refuses")
        jt = jts.pop()
        fuse_list = [{"leftKey": srcs[0], "rightKey": srcs[1], "joinType": jt,
                      "predicates": [{"leftColumn": p["leftColumn"], "rightColumn": p["rightColumn"]}]}
                     for p in preds]
        e.update({"position": pos, "dataFusion": {"fusionType": "COLUMN",
                                                  "dataSources": [{"key": srcs[0]}, {"key": srcs[1]}],
                                                  "columnFuses": fuse_list, "selectedColumns": sel}})
        return e
    if t == "APPEND_ROWS":
        df = r.get("dataFusion") or {}
        u = df.get("unionType") if isinstance(df.get("unionType"), str) else "INCLUDE_SHARED"
        ss = text(df.get("schemaSource"))
        e.update({"position": pos, "dataFusion": {"fusionType": "ROW", "unionType": u or "INCLUDE_SHARED",
                                                  "dataSources": [{"key": s} for s in srcs] or None,
                                                  "schemaSource": ss if u == "INCLUDE_FROM" and ss else ""}})
        return e
    if t in NODE_FILE_TYPES:
        e = {k: v for k, v in r.items()}
        e["sources"] = list(srcs)
        return e
    if srcs:
        notes.add("%s imported as SQL fallback" % r.get("type"))
        e.update({"name": text(r.get("name")) + " (SQL Fallback)", "type": "SQL_SCRIPT", "position": pos,
                  "sql": None, "sqlStatus": "valid", "aliases": None, "enableInputAlias": False})
        return e
    raise Unpredicted("node of type %s without sources" % t)


# ---------------------------------------------------------------------------
# Running the commands.

CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")


class Failure(Exception):
    def __init__(self, check, detail):
        super().__init__(check + ": " + detail)
        self.check = check
        self.detail = detail


def run(drovan, args, cwd, timeout, raw=False):
    env = dict(os.environ)
    env["KESTRUM_PATH"] = "/nonexistent/kestrum"
    env["KESTRUM_CONFIG_DIR"] = os.path.join(cwd, ".kestrum")
    env["HOME"] = cwd
    try:
        p = subprocess.run([drovan] + args, cwd=cwd, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        raise Failure("hang", " ".join(args[:1]))
    out = p.stdout.decode("utf-8", "replace")
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode not in (0, 1):
        raise Failure("crash", "%s exit %d: %s" % (args[0], p.returncode, err[-400:]))
    # A document printed to standard output is data: JSON leaves DEL as it is.
    for stream, txt in ((("stderr", err),) if raw else (("stdout", out), ("stderr", err))):
        m = CONTROL.search(txt)
        if m:
            raise Failure("control-char", "%s %s prints %r near %r" % (args[0], stream, m.group(0),
                                                                     txt[max(0, m.start() - 40):m.end() + 20]))
    if p.returncode == 1 and not err.strip():
        raise Failure("silent-error", args[0])
    return p.returncode, (p.stdout if raw else out), err


def write_case(case, d, drop=(), drop_mut=False):
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "etl.go"), "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(case.render(drop, drop_mut))
    script = case.render(drop, drop_mut)
    for name, data in case.files.items():
        if name in script:
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
    meta = finish_meta(case)
    if meta is not None:
        with open(os.path.join(d, "meta.json"), "wb") as f:
            f.write(meta)


def read_dir(d):
    out = {}
    for name in sorted(os.listdir(d)):
        if name.startswith("."):
            continue
        with open(os.path.join(d, name), "rb") as f:
            out[name] = f.read()
    return out


def by_id(doc):
    d = dict(doc)
    d["meta"] = sorted(doc.get("meta", []), key=lambda r: json.dumps(r.get("id")))
    return d


def same_numbers(a, b):
    """JSON values equal, numbers compared as doubles."""
    if isinstance(a, bool) or isinstance(b, bool):
        return a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return float(a) == float(b)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same_numbers(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same_numbers(x, y) for x, y in zip(a, b))
    return a == b


def first_difference(a, b, path=""):
    if isinstance(a, dict) and isinstance(b, dict):
        for k in sorted(set(a) | set(b)):
            if k not in a or k not in b:
                return "%s/%s: %s vs %s" % (path, k, json.dumps(a.get(k, "<absent>"), ensure_ascii=False)[:200],
                                            json.dumps(b.get(k, "<absent>"), ensure_ascii=False)[:200])
            d = first_difference(a[k], b[k], path + "/" + k)
            if d:
                return d
        return None
    if isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        for i, (x, y) in enumerate(zip(a, b)):
            d = first_difference(x, y, "%s[%d]" % (path, i))
            if d:
                return d
        return None
    if not same_numbers(a, b):
        return "%s: %s vs %s" % (path, json.dumps(a, ensure_ascii=False)[:300], json.dumps(b, ensure_ascii=False)[:300])
    return None


def shared_datasets(doc):
    """Datasets that several input nodes read with different field lists."""
    lists = {}
    for r in doc.get("meta", []):
        if r.get("type") == "INPUT_DATASET" and isinstance(r.get("fields"), list):
            lists.setdefault(r.get("inputDsId"), []).append(r["fields"])
    return {k for k, v in lists.items() if any(x != v[0] for x in v)}


def script_lines(src):
    """The lines of a generated script, in order, the returned nodes as a set."""
    lines = src.decode().splitlines()
    out = []
    for ln in lines:
        m = re.match(r"\treturn \[\]Node\{(.*)\}$", ln)
        out.append(sorted(m.group(1).split(", ")) if m else ln)
    return sorted(map(str, out))


def check_case(drovan, case, work, timeout, drop=(), drop_mut=False):
    """Runs the round trip; returns a dict of outcome facts, raises Failure."""
    c = os.path.join(work, "case")
    shutil.rmtree(work, ignore_errors=True)
    write_case(case, c, drop, drop_mut)
    facts = {"notes": set()}
    rc, out, err = run(drovan, ["go2json", "--script-dir", "case", "--output", "doc1.json"], work, timeout)
    if rc != 0:
        lines = err.strip().splitlines()
        facts["rejected"] = next((ln for ln in lines if ln.startswith("Error")), lines[-1])[:200]
        return facts
    raw1 = open(os.path.join(work, "doc1.json"), "rb").read()
    doc1 = json.loads(raw1)
    # A second run of the same directory (whose meta.json the first may have
    # extended), printing to standard output, gives the same document.
    rc, out, err = run(drovan, ["go2json", "--script-dir", "case"], work, timeout, raw=True)
    if rc != 0:
        raise Failure("rerun-fails", err.strip()[:500])
    if out != raw1 and first_difference(by_id(json.loads(out)), by_id(doc1)):
        raise Failure("second-run-differs", first_difference(by_id(json.loads(out)), by_id(doc1)))
    rc, out, err = run(drovan, ["json2go", "--input", "doc1.json", "--output-dir", "dir2"], work, timeout)
    if rc != 0:
        facts["import_refused"] = err.strip().splitlines()[-1][:300]
        return facts
    rc, out, err = run(drovan, ["go2json", "--script-dir", "dir2", "--output", "doc2.json"], work, timeout)
    if rc != 0:
        raise Failure("rerun-fails", err.strip()[:500])
    raw2 = open(os.path.join(work, "doc2.json"), "rb").read()
    doc2 = json.loads(raw2)
    if raw1 == raw2:
        facts["identical"] = True
    else:
        try:
            exp, notes = expected_doc2(doc1)
            facts["notes"] = notes
        except Unpredicted as u:
            exp = None
            facts["notes"] = {"unpredicted: " + str(u).split(" ")[0]}
        if exp is not None:
            got = by_id(doc2)
            exp = by_id(exp)
            for r_exp, r_got in zip(exp["meta"], got["meta"]):
                if r_exp.get("sql", 0) is None and r_got.get("type") == "SQL_SCRIPT":
                    r_exp["sql"] = r_got.get("sql")
            for y, z in zip(exp.get("inputs") or [], got.get("inputs") or []):
                if isinstance(y, dict) and "fields?" in y:
                    if isinstance(z, dict) and any(same_numbers(c, z.get("fields")) for c in y["fields?"]):
                        y["fields"] = z.get("fields")
                    del y["fields?"]
            d = first_difference(exp, got)
            if d:
                raise Failure("doc2-differs", d)
            if not facts["notes"]:
                facts["notes"] = {"meta order only"}
    rc, out, err = run(drovan, ["json2go", "--input", "doc2.json", "--output-dir", "dir3"], work, timeout)
    if rc != 0 and "FILTER_ROWS节点缺少conditions字段" in err:
        # A filter whose conditions came back empty: the runner writes them
        # as null, which the importer refuses.
        facts["notes"].add("filter without conditions refused on the second import")
        return facts
    if rc != 0:
        raise Failure("reimport-fails", err.strip()[-500:])
    rc, out, err = run(drovan, ["go2json", "--script-dir", "dir3", "--output", "doc3.json"], work, timeout)
    if rc != 0:
        raise Failure("rerun-fails", err.strip()[:500])
    raw3 = open(os.path.join(work, "doc3.json"), "rb").read()
    if raw3 != raw2:
        a, b = by_id(json.loads(raw2)), by_id(json.loads(raw3))
        shared = shared_datasets(a) | shared_datasets(b)
        if shared:
            facts["notes"].add("dataset read by several input nodes: its fields not fixed")
        for doc in (a, b):
            for r in doc.get("meta", []):
                if r.get("type") == "INPUT_DATASET" and r.get("inputDsId") in shared:
                    r.pop("fields", None)
        for doc in (a, b):
            for r in doc.get("meta", []):
                if r.get("type") == "JOIN_DATA" and len(set(r.get("sources", []))) == 1 and len(r["sources"]) == 2:
                    facts["notes"].add("self-join turned around on every import")
                    for f in (r.get("dataFusion") or {}).get("columnFuses") or []:
                        for p in f.get("predicates") or []:
                            if isinstance(p, dict):
                                p["leftColumn"], p["rightColumn"] = sorted([str(p.get("leftColumn")),
                                                                            str(p.get("rightColumn"))])
        for doc in (a, b):
            for y in doc.get("inputs") or []:
                if isinstance(y, dict) and y.get("dsId") in shared:
                    y.pop("fields", None)
        d = first_difference(a, b)
        if d:
            raise Failure("no-fixed-point-doc", d)
    if "node reached only through a source the importer does not write is lost" in facts["notes"]:
        return facts  # dir2 still declares the lost node; dir3 does not
    f2, f3 = read_dir(os.path.join(work, "dir2")), read_dir(os.path.join(work, "dir3"))
    d = dir_difference(f2, f3, facts)
    if d and raw1 != raw2:
        # dir2 wrote doc1's values as they stood; those the run changed came
        # back changed in doc2, so dir3 is where the fixed point must hold.
        rc, out, err = run(drovan, ["json2go", "--input", "doc3.json", "--output-dir", "dir4"], work, timeout)
        if rc != 0:
            raise Failure("reimport-fails", err.strip()[-500:])
        d4 = dir_difference(f3, read_dir(os.path.join(work, "dir4")), facts)
        if d4:
            raise Failure("no-fixed-point-dir", "dir3 vs dir4: " + d4)
        facts["notes"].add("first import wrote values the run normalises (fixed from the second import)")
    elif d:
        raise Failure("no-fixed-point-dir", d)
    return facts


def dir_difference(f2, f3, facts):
    """How two imported directories differ beyond what the fixed point allows,
    or None."""
    if f2.keys() != f3.keys():
        return "files %s vs %s" % (sorted(f2), sorted(f3))
    for name in f2:
        if f2[name] != f3[name]:
            if name == "etl.go" and script_lines(f2[name]) == script_lines(f3[name]):
                continue
            if name == "etl.go" and ({"self-join turned around on every import",
                                      "dataset read by several input nodes: its fields not fixed"} & facts["notes"]):
                continue
            if name.startswith("node_") and name.endswith(".json"):
                a, b = json.loads(f2[name]), json.loads(f3[name])
                if a.get("sources") in (None, []) and b.get("sources") in (None, []):
                    a["sources"] = b["sources"]
                    if a == b:
                        facts["notes"].add("node file sources null after DATA_EXPLORATION")
                        continue
            return "%s differs" % name
    return None


def reduce_case(drovan, case, work, timeout, check):
    """Drops nodes (with their downstream), changes and texts while `check` still fails."""
    drop = set()
    drop_mut = False

    def fails(dr, dm):
        try:
            check_case(drovan, case, work, timeout, dr, dm)
        except Failure as f:
            return f.check == check
        return False

    changed = True
    while changed:
        changed = False
        for n in reversed(case.nodes):
            if n["var"] in drop:
                continue
            trial = drop | case.closure(n["var"])
            if len(trial) < len(case.nodes) and fails(trial, drop_mut):
                drop = trial
                changed = True
    if not drop_mut and fails(drop, True):
        drop_mut = True
    return drop, drop_mut


def one(args, k):
    g = Gen(args.seed, k)
    case = g.build()
    work = tempfile.mkdtemp(prefix="rt-%d-" % k, dir=args.tmp)
    try:
        facts = check_case(args.drovan, case, work, args.timeout)
        return k, None, facts
    except OSError as e:
        return k, Failure("harness", str(e)), {"final": str(e), "dest": "-"}
    except Failure as f:
        drop, dm = reduce_case(args.drovan, case, work, args.timeout, f.check)
        dest = os.path.join(args.out, "%s-%d" % (f.check, k))
        shutil.rmtree(dest, ignore_errors=True)
        write_case(case, dest, drop, dm)
        try:
            check_case(args.drovan, case, work, args.timeout, drop, dm)
            final = str(f)
        except Failure as f2:
            final = str(f2)
        with open(os.path.join(dest, "FAILURE.txt"), "w") as fh:
            fh.write("seed %s case %d\n%s\n" % (args.seed, k, final))
        return k, f, {"dest": dest, "final": final}
    finally:
        if args.keep:
            shutil.copytree(work, os.path.join(args.out, "case-%d" % k), dirs_exist_ok=True)
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--drovan", default=os.path.join(ROOT, "build", "src", "cmd", "drovan", "drovan"))
    ap.add_argument("--seed", default="1")
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--start", type=int, default=0)
    ap.add_argument("--out", default="roundtrip-failures")
    ap.add_argument("--tmp", default=None)
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("-j", type=int, default=2)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--show", type=int, default=None, help="print case K's etl.go and exit")
    ap.add_argument("-v", action="store_true")
    args = ap.parse_args()
    if args.show is not None:
        sys.stdout.write(Gen(args.seed, args.show).build().render())
        return 0
    args.drovan = os.path.abspath(args.drovan)
    os.makedirs(args.out, exist_ok=True)
    stats = {"identical": 0, "normalised": 0, "rejected": 0, "import_refused": 0, "failed": 0}
    notes, reasons, kinds = {}, {}, {}
    with concurrent.futures.ThreadPoolExecutor(args.j) as ex:
        for k, fail, facts in ex.map(lambda k: one(args, k), range(args.start, args.start + args.count)):
            if fail:
                stats["failed"] += 1
                kinds[fail.check] = kinds.get(fail.check, 0) + 1
                print("FAIL case %d: %s\n  reduced: %s" % (k, facts["final"][:600], facts["dest"]))
                continue
            if "rejected" in facts:
                stats["rejected"] += 1
                key = re.sub(r"'[^']*'|\d+", "…", facts["rejected"])[:80]
                reasons[key] = reasons.get(key, 0) + 1
            elif "import_refused" in facts:
                stats["import_refused"] += 1
                key = re.sub(r"'[^']*'|\d+|id_\w+|tasks_\w+", "…", facts["import_refused"])[-90:]
                reasons[key] = reasons.get(key, 0) + 1
            elif facts.get("identical"):
                stats["identical"] += 1
            else:
                stats["normalised"] += 1
            for n in facts["notes"]:
                notes[n] = notes.get(n, 0) + 1
            if args.v:
                print("case %d ok %s" % (k, sorted(facts["notes"])))
    print("seed %s, cases %d..%d: %s" % (args.seed, args.start, args.start + args.count - 1,
                                         ", ".join("%s %d" % kv for kv in stats.items())))
    for n, c in sorted(notes.items(), key=lambda kv: -kv[1]):
        print("  normalisation %-60s %d" % (n, c))
    for n, c in sorted(reasons.items(), key=lambda kv: -kv[1]):
        print("  refused: %-70s %d" % (n, c))
    for n, c in sorted(kinds.items()):
        print("  failed check %-20s %d" % (n, c))
    return 1 if stats["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())

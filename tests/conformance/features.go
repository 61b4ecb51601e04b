// Command features describes Go test programs for go_testdir.py: for each
// file named on the command line (or read one per line from stdin) it prints
// one JSON object per line with the file's header action, whether its build
// constraint holds on linux/amd64, its imports and the language features the
// interpreter leaves out that it uses.
//
// It is run with `go run features.go`; it is not part of the product.
package main

import (
	"bufio"
	"encoding/json"
	"go/ast"
	"go/build/constraint"
	"go/parser"
	"go/token"
	"os"
	"regexp"
	"sort"
	"strings"
)

type info struct {
	File     string   `json:"file"`
	Action   string   `json:"action"`
	Args     string   `json:"args"`
	BuildOK  bool     `json:"build_ok"`
	Parsed   bool     `json:"parsed"`
	Package  string   `json:"package"`
	Imports  []string `json:"imports"`
	Features []string `json:"features"`
	HasMain  bool     `json:"has_main"`
}

var goVersionTag = regexp.MustCompile(`^go1\.(\d+)$`)

func tagOK(tag string) bool {
	switch tag {
	case "linux", "amd64", "gc", "unix", "cgo":
		return true
	}
	if m := goVersionTag.FindStringSubmatch(tag); m != nil {
		return len(m[1]) <= 2 && (len(m[1]) == 1 || m[1] <= "19")
	}
	return false
}

// header returns the action line ("run", "errorcheck -0 -m"...) and whether
// the build constraints before it hold.
func header(src string) (string, bool) {
	ok := true
	for _, line := range strings.Split(src, "\n") {
		line = strings.TrimSpace(line)
		if line == "" {
			continue
		}
		if constraint.IsGoBuild(line) || constraint.IsPlusBuild(line) {
			if expr, err := constraint.Parse(line); err == nil && !expr.Eval(tagOK) {
				ok = false
			}
			continue
		}
		if strings.HasPrefix(line, "//") {
			return strings.TrimSpace(strings.TrimPrefix(line, "//")), ok
		}
		return "", ok
	}
	return "", ok
}

// Fallback patterns for files the parser refuses (many errorcheck programs).
var (
	commentRe = regexp.MustCompile(`(?s)//[^\n]*|/\*.*?\*/`)
	stringRe  = regexp.MustCompile("\"(?:[^\"\\\\\\n]|\\\\.)*\"|`[^`]*`|'(?:[^'\\\\\\n]|\\\\.)*'")
	patterns  = map[string]*regexp.Regexp{
		"goroutine": regexp.MustCompile(`(?m)(^|[;{}]\s*|\n\s*)go\s+[\w(]`),
		"channel":   regexp.MustCompile(`\bchan\b|<-`),
		"select":    regexp.MustCompile(`\bselect\s*\{`),
		"goto":      regexp.MustCompile(`\bgoto\b`),
		"generics":  regexp.MustCompile(`(func\s+(\([^)]*\)\s*)?\w+|type\s+\w+)\s*\[\s*\w+(\s*,\s*\w+)*\s+(any|comparable|interface|~|\*?[\w.]+\s*[,\]|])`),
		"import":    regexp.MustCompile(`(?m)^\s*import\b`),
	}
)

func describe(path string) info {
	in := info{File: path, Imports: []string{}, Features: []string{}}
	data, err := os.ReadFile(path)
	if err != nil {
		return in
	}
	src := string(data)
	action, ok := header(src)
	in.BuildOK = ok
	if f := strings.Fields(action); len(f) > 0 {
		in.Action = f[0]
		in.Args = strings.Join(f[1:], " ")
	}
	feats := map[string]bool{}
	fset := token.NewFileSet()
	file, err := parser.ParseFile(fset, path, data, parser.AllErrors)
	if err == nil {
		in.Parsed = true
		in.Package = file.Name.Name
		for _, im := range file.Imports {
			in.Imports = append(in.Imports, strings.Trim(im.Path.Value, "\"`"))
		}
		ast.Inspect(file, func(n ast.Node) bool {
			switch n := n.(type) {
			case *ast.GoStmt:
				feats["goroutine"] = true
			case *ast.ChanType, *ast.SendStmt:
				feats["channel"] = true
			case *ast.UnaryExpr:
				if n.Op == token.ARROW {
					feats["channel"] = true
				}
			case *ast.SelectStmt:
				feats["select"] = true
			case *ast.BranchStmt:
				if n.Tok == token.GOTO {
					feats["goto"] = true
				}
			case *ast.FuncType:
				if n.TypeParams != nil && len(n.TypeParams.List) > 0 {
					feats["generics"] = true
				}
			case *ast.TypeSpec:
				if n.TypeParams != nil && len(n.TypeParams.List) > 0 {
					feats["generics"] = true
				}
			case *ast.IndexListExpr:
				feats["generics"] = true
			case *ast.FuncDecl:
				if n.Recv == nil && n.Name.Name == "main" {
					in.HasMain = true
				}
			}
			return true
		})
	} else {
		stripped := stringRe.ReplaceAllString(commentRe.ReplaceAllString(src, " "), `""`)
		if m := regexp.MustCompile(`(?m)^\s*package\s+(\w+)`).FindStringSubmatch(stripped); m != nil {
			in.Package = m[1]
		}
		for name, re := range patterns {
			if re.MatchString(stripped) {
				if name == "import" {
					in.Imports = append(in.Imports, "?")
				} else {
					feats[name] = true
				}
			}
		}
		in.HasMain = regexp.MustCompile(`\bfunc\s+main\s*\(`).MatchString(stripped)
	}
	for k := range feats {
		in.Features = append(in.Features, k)
	}
	sort.Strings(in.Features)
	return in
}

func main() {
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	enc := json.NewEncoder(out)
	files := os.Args[1:]
	if len(files) == 0 {
		sc := bufio.NewScanner(os.Stdin)
		for sc.Scan() {
			if l := strings.TrimSpace(sc.Text()); l != "" {
				files = append(files, l)
			}
		}
	}
	for _, f := range files {
		enc.Encode(describe(f))
	}
}

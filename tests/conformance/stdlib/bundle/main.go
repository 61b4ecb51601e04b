// bundle OUT SPEC...: joins standard-library packages into one import-free
// package main. SPEC is IMPORTPATH[=DIR][:FILE,FILE...]: the package's files
// (all of its Go files for this platform and the tags in $BUNDLE_TAGS, or
// those named), from DIR when given (a stand-in with the same names). Every
// package-level function, variable and constant gets the prefix of its
// package's last path element ("utf8_RuneLen"), and so does a qualified name
// of another package. Type names stay as they are, since an embedded field
// is named by its type, unless a package named before declares the same
// one ("strings_Reader" beside io's Reader). init functions keep their name.
package main

import (
	"bytes"
	"fmt"
	"go/ast"
	"go/build"
	"go/importer"
	"go/parser"
	"go/token"
	"go/types"
	"os"
	"path/filepath"
	"sort"
	"strings"
)

type edit struct {
	start, end int
	text       string
}

func prefix(path string) string {
	return filepath.Base(path) + "_"
}

func main() {
	out := os.Args[1]
	fset := token.NewFileSet()
	imp := importer.ForCompiler(fset, "source", nil)
	var buf bytes.Buffer
	buf.WriteString("package main\n")
	type loaded struct {
		path  string
		files []string
		all   []string
		asts  []*ast.File
		srcs  map[*ast.File][]byte
		info  *types.Info
		pkg   *types.Package
	}
	var pkgs []loaded
	for _, spec := range os.Args[2:] {
		var files []string
		if i := strings.Index(spec, ":"); i >= 0 {
			files = strings.Split(spec[i+1:], ",")
			spec = spec[:i]
		}
		path, dir := spec, ""
		if i := strings.Index(spec, "="); i >= 0 {
			path, dir = spec[:i], spec[i+1:]
		}
		ctx := build.Default
		if tags := os.Getenv("BUNDLE_TAGS"); tags != "" {
			ctx.BuildTags = strings.Split(tags, ",")
		}
		bp, err := ctx.Import(path, "", 0)
		if dir != "" {
			bp, err = ctx.ImportDir(dir, 0)
		}
		if err != nil {
			fail(err)
		}
		all := bp.GoFiles
		var asts []*ast.File
		srcs := map[*ast.File][]byte{}
		for _, f := range all {
			src, err := os.ReadFile(filepath.Join(bp.Dir, f))
			if err != nil {
				fail(err)
			}
			af, err := parser.ParseFile(fset, filepath.Join(bp.Dir, f), src, parser.ParseComments)
			if err != nil {
				fail(err)
			}
			asts = append(asts, af)
			srcs[af] = src
		}
		info := &types.Info{Defs: map[*ast.Ident]types.Object{}, Uses: map[*ast.Ident]types.Object{}}
		conf := types.Config{Importer: imp}
		pkg, err := conf.Check(path, fset, asts, info)
		if err != nil {
			fail(fmt.Errorf("%s: %v", path, err))
		}
		pkgs = append(pkgs, loaded{path, files, all, asts, srcs, info, pkg})
	}
	// Type names stay as they are unless two packages declare one: an
	// embedded field is named by its type.
	typeOwners := map[string]*types.Package{}
	for _, l := range pkgs {
		for _, n := range l.pkg.Scope().Names() {
			if _, ok := l.pkg.Scope().Lookup(n).(*types.TypeName); ok && typeOwners[n] == nil {
				typeOwners[n] = l.pkg
			}
		}
	}
	newName := func(p *types.Package, name string) string {
		if _, ok := p.Scope().Lookup(name).(*types.TypeName); ok && typeOwners[name] != nil && typeOwners[name].Path() == p.Path() {
			return name
		}
		return prefix(p.Path()) + name
	}
	for _, l := range pkgs {
		path, files, all, asts, srcs, info, pkg := l.path, l.files, l.all, l.asts, l.srcs, l.info, l.pkg
		want := map[string]bool{}
		for _, f := range files {
			want[f] = true
		}
		for i, af := range asts {
			if len(files) > 0 && !want[all[i]] {
				continue
			}
			src := srcs[af]
			base := fset.File(af.Pos()).Base()
			off := func(p token.Pos) int { return int(p) - base }
			var edits []edit
			rename := func(id *ast.Ident, obj types.Object) {
				if obj == nil || id.Name == "_" || id.Name == "init" || obj.Pkg() != pkg || obj.Parent() != pkg.Scope() {
					return
				}
				edits = append(edits, edit{off(id.Pos()), off(id.End()), newName(pkg, id.Name)})
			}
			ast.Inspect(af, func(n ast.Node) bool {
				switch n := n.(type) {
				case *ast.SelectorExpr:
					if x, ok := n.X.(*ast.Ident); ok {
						if pn, ok := info.Uses[x].(*types.PkgName); ok {
							edits = append(edits, edit{off(n.Pos()), off(n.End()), newName(pn.Imported(), n.Sel.Name)})
							return false
						}
					}
				case *ast.Ident:
					if o, ok := info.Defs[n]; ok {
						rename(n, o)
					} else {
						rename(n, info.Uses[n])
					}
				case *ast.StructType:
					// An embedded field of a renamed type would change the field's name.
					for _, n := range n.Fields.List {
						if len(n.Names) == 0 {
							t := n.Type
							if s, ok := t.(*ast.StarExpr); ok {
								t = s.X
							}
							if id, ok := t.(*ast.Ident); ok {
								if o := info.Uses[id]; o != nil && o.Pkg() == pkg && o.Parent() == pkg.Scope() && newName(pkg, id.Name) != id.Name {
									fmt.Fprintf(os.Stderr, "bundle: %s: embedded field %s keeps no name\n", fset.Position(id.Pos()), id.Name)
								}
							}
						}
					}
				}
				return true
			})
			// The package clause and the imports go.
			start := off(af.Name.End())
			for _, d := range af.Decls {
				if g, ok := d.(*ast.GenDecl); ok && g.Tok == token.IMPORT {
					edits = append(edits, edit{off(g.Pos()), off(g.End()), ""})
				}
			}
			sort.Slice(edits, func(i, j int) bool { return edits[i].start < edits[j].start })
			var b bytes.Buffer
			at := start
			for _, e := range edits {
				if e.start < at {
					continue
				}
				b.Write(src[at:e.start])
				b.WriteString(e.text)
				at = e.end
			}
			b.Write(src[at:])
			fmt.Fprintf(&buf, "\n// ---- %s/%s\n", path, all[i])
			buf.Write(b.Bytes())
		}
	}
	if err := os.WriteFile(out, buf.Bytes(), 0o644); err != nil {
		fail(err)
	}
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "bundle:", err)
	os.Exit(1)
}

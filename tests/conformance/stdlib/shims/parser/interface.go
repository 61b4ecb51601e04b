// Our part of the stand-in for the standard package; the script adds the package's own files beside it.
package parser

import (
	"go/ast"
	"go/token"
)

type Mode uint

const (
	PackageClauseOnly Mode = 1 << iota
	ImportsOnly
	ParseComments
	Trace
	DeclarationErrors
	SpuriousErrors
	SkipObjectResolution
	AllErrors = SpuriousErrors
)

func ParseFile(fset *token.FileSet, filename string, text []byte, mode Mode) (f *ast.File, err error) {
	var p parser
	defer func() {
		if e := recover(); e != nil {
			bail, ok := e.(bailout)
			if !ok {
				panic(e)
			} else if bail.msg != "" {
				p.errors.Add(p.file.Position(bail.pos), bail.msg)
			}
		}
		if f == nil {
			f = &ast.File{
				Name:  new(ast.Ident),
				Scope: ast.NewScope(nil),
			}
		}
		p.errors.Sort()
		err = p.errors.Err()
	}()
	p.init(fset, filename, text, mode)
	f = p.parseFile()
	return
}

func ParseExprFrom(fset *token.FileSet, filename string, src0 any, mode Mode) (expr ast.Expr, err error) {
	var src []byte
	switch s := src0.(type) {
	case string:
		src = []byte(s)
	case []byte:
		src = s
	}
	var p parser
	defer func() {
		if e := recover(); e != nil {
			bail, ok := e.(bailout)
			if !ok {
				panic(e)
			} else if bail.msg != "" {
				p.errors.Add(p.file.Position(bail.pos), bail.msg)
			}
		}
		p.errors.Sort()
		err = p.errors.Err()
	}()
	p.init(fset, filename, src, mode)
	expr = p.parseRhsOrType()
	tok, _ := p.tok, p.lit
	if tok == token.SEMICOLON && p.lit == "\n" {
		p.next()
	}
	p.expect(token.EOF)
	return
}

func ParseExpr(x string) (ast.Expr, error) {
	return ParseExprFrom(token.NewFileSet(), "", []byte(x), 0)
}

package main

var seed uint32 = 7

func rnd() uint32 {
	seed ^= seed << 13
	seed ^= seed >> 17
	seed ^= seed << 5
	return seed
}

var pats = []string{`a+b*`, `(a|b)*c`, `^(\w+)@(\w+)\.com$`, `(?i)hello|wor(ld)?`, `[[:alpha:]]+`, `\d{2,4}`, `(?P<year>\d{4})-(?P<mon>\d\d)`, `x*`, `(a*)+`, `(?s).`, `[^\x00-\x7f]+`, `\p{Han}+`, `\PL`, `a{2}{3}`, `(?U)a+`, `[a-c-e]`, `\bfoo\b`, `(?m)^x$`, `\Qa.b\E`, `[\p{Greek}\d]`, `(a|ab)(c|bcd)(d*)`, `a**`, `(`, `[z-a]`, `x{1001}`, `\8`, `(?P<n>a)(?P<n>b)`, `ab|cd|ef|gh|ij`, `(?:(?:a|b)|(?:c|d))e`, `[ab]|[cd]|e`, `.*?x`, `(?i)σ`, `\x{10FFFF}`, `[\d\D]`, `^$`, `\A\z`, `a|b|`, `(|a)*`, `(a|b)*?c{0,2}?`}

var alphabet = []string{"a", "b", "c", "d", "e", "x", "foo", " ", "@", ".", "com", "2024", "-", "12", "世", "Σ", "σ", "\n", "hello", "WORLD", "\xff", "_"}

func rstr() string {
	s := ""
	for n := rnd() % 9; n > 0; n-- {
		s += alphabet[rnd()%uint32(len(alphabet))]
	}
	return s
}

func main() {
	for _, p := range pats {
		re, err := regexp_Compile(p)
		if err != nil {
			println("error:", err.Error())
			continue
		}
		ast, err := syntax_Parse(p, syntax_Perl)
		if err == nil {
			println(ast.String(), ast.Simplify().String(), ast.MaxCap())
			prog, err := syntax_Compile(ast.Simplify())
			if err == nil {
				println(prog.String())
			}
		}
		pre, complete := re.LiteralPrefix()
		println(re.String(), re.NumSubexp(), pre, complete, len(re.SubexpNames()), re.SubexpIndex("year"))
		for i := 0; i < 40; i++ {
			s := rstr()
			print(re.MatchString(s), " ")
			for _, m := range re.FindAllStringSubmatchIndex(s, -1) {
				print(len(m), ":")
				for _, x := range m {
					print(x, ",")
				}
			}
			println("|", re.ReplaceAllString(s, "<$1>"), "|", re.ReplaceAllLiteralString(s, "$"), "|", len(re.Split(s, -1)), re.FindString(s))
			re2 := re.Copy()
			re2.Longest()
			println(re2.FindString(s), string(re2.Expand(nil, []byte("[$0$1${2}]"), []byte(s), re2.FindSubmatchIndex([]byte(s)))))
		}
	}
	println(regexp_QuoteMeta(`a.b*c[d]\e`), regexp_MustCompile(`(\w)(\w)`).ReplaceAllStringFunc("abcdef", strings_ToUpper))
	var b Buffer
	for i := 0; i < 30; i++ {
		b.WriteString(rstr())
		b.WriteByte('\n')
	}
	for {
		line, err := b.ReadString('\n')
		if err != nil {
			break
		}
		print(len(line), bytes_Count([]byte(line), []byte("a")), " ")
	}
	println()
	xs := []string{}
	for i := 0; i < 200; i++ {
		xs = append(xs, rstr())
	}
	sort_Strings(xs)
	println(sort_StringsAreSorted(xs), xs[0], xs[199], sort_SearchStrings(xs, "c"))
	ys := make([]int, 500)
	for i := range ys {
		ys[i] = int(rnd() % 100)
	}
	sort_Stable(sort_Reverse(IntSlice(ys)))
	println(ys[0], ys[250], ys[499], sort_IsSorted(sort_Reverse(IntSlice(ys))))
}

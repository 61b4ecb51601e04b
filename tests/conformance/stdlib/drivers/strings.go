package main

var seed uint32 = 2463534242

func rnd() uint32 {
	seed ^= seed << 13
	seed ^= seed >> 17
	seed ^= seed << 5
	return seed
}

var pieces = []string{"a", "b", "ab", "ba", " ", "\t", "Ä", "ä", "ß", "İ", "ı", "σ", "Σ", "ς", "世", "界", "\xff", "\xe2\x82", "Ǆ", "ǅ", "ǆ", "ﬀ", "K", "k", "\u212a", "x", "Xy", "--", ",", "0", "9", "\u00a0", "\u2028", "😀", "ꙋ", "Ⴀ", "ⴀ"}

func rstr() string {
	n := int(rnd() % 7)
	s := ""
	for i := 0; i < n; i++ {
		s += pieces[rnd()%uint32(len(pieces))]
	}
	return s
}

func show(xs []string) {
	print(len(xs), "[")
	for _, x := range xs {
		print("<", x, ">")
	}
	println("]")
}

func main() {
	for i := 0; i < 400; i++ {
		s, t, u := rstr(), rstr(), rstr()
		println(i, "|"+s+"|", "|"+t+"|")
		println(strings_Contains(s, t), strings_ContainsAny(s, t), strings_ContainsRune(s, 'a'), strings_Count(s, t), strings_Index(s, t), strings_LastIndex(s, t), strings_IndexAny(s, t), strings_LastIndexAny(s, t), strings_IndexByte(s, 'b'), strings_IndexRune(s, 'σ'), strings_EqualFold(s, t), strings_HasPrefix(s, t), strings_HasSuffix(s, t), strings_Compare(s, t))
		println(strings_ToUpper(s), strings_ToLower(s), strings_ToTitle(s), strings_Title(s), strings_TrimSpace(s), strings_Trim(s, t), strings_TrimLeft(s, t), strings_TrimRight(s, t), strings_TrimPrefix(s, t), strings_TrimSuffix(s, t))
		show(strings_Split(s, t))
		show(strings_SplitN(s, t, int(rnd()%4)-1))
		show(strings_SplitAfter(s, t))
		show(strings_Fields(s))
		show(strings_FieldsFunc(s, unicode_IsUpper))
		println(strings_Join([]string{s, t, u}, t), strings_Repeat(s, int(rnd()%4)), strings_Replace(s, t, u, int(rnd()%3)-1), strings_ReplaceAll(s, "a", u))
		println(strings_Map(unicode_SimpleFold, s), strings_ToValidUTF8(s, "?"), strings_IndexFunc(s, unicode_IsSpace), strings_LastIndexFunc(s, unicode_IsLetter))
		b, a, f := strings_Cut(s, t)
		println(b, a, f)
		r := strings_NewReplacer("a", "1", "ß", "ss", "", "_", "ab", "X")
		println(r.Replace(s))
		r2 := strings_NewReplacer("a", "b", "b", "a")
		println(r2.Replace(s))
		rd := strings_NewReader(s)
		var buf [3]byte
		for {
			n, err := rd.Read(buf[:])
			print(n, " ")
			if err != nil {
				println(err.Error())
				break
			}
		}
		for _, c := range s {
			print(unicode_IsLetter(c), unicode_IsDigit(c), unicode_IsSpace(c), unicode_IsPunct(c), unicode_IsPrint(c), unicode_IsGraphic(c), unicode_IsControl(c), unicode_ToUpper(c), unicode_ToLower(c), unicode_ToTitle(c), unicode_SimpleFold(c), unicode_In(c, unicode_Han, unicode_Latin), unicode_Is(unicode_Greek, c), ";")
		}
		println()
	}
	for c := rune(0); c < 0x10000; c += 37 {
		if unicode_IsUpper(c) != unicode_IsLower(unicode_ToLower(c)) {
			print(c, " ")
		}
	}
	println()
	var bld Builder
	for i := 0; i < 50; i++ {
		bld.WriteString(rstr())
		bld.WriteRune(rune(rnd() % 0x3000))
	}
	println(bld.Len(), strings_Count(bld.String(), ""))
}

package main

var seed uint64 = 88172645463325252

func rnd() uint64 {
	seed ^= seed << 13
	seed ^= seed >> 7
	seed ^= seed << 17
	return seed
}

var samples = []string{"0", "-0", "1e23", "1.7976931348623157e308", "1.8e308", "4.9e-324", "2.2250738585072014e-308", "0x1p-1074", "0x1.fffffffffffffp1023", "inf", "-Inf", "NaN", "1_000", "0x_1p3", "1e", ".5", "5.", "+3.25e-2", "123456789012345678901234567890", "9223372036854775807", "9223372036854775808", "-9223372036854775809", "0b1011", "0o777", "0777", "0x7fffffff", "18446744073709551615", "18446744073709551616", "1.000000000000000111022302462515654042363166809082031250000001", "3.4028235e38", "3.4028236e38", "1e-46", "\"a\\tb\"", "'x'", "`raw`", "\"\\u263a\\U0001F600\\x41\\101\"", "\"bad\\q\"", "true", "F", "1+2i", "(3-4.5i)", "NaN+Infi", ""}

func main() {
	for i := 0; i < 1500; i++ {
		b := rnd()
		if i%3 == 0 {
			b = b >> (rnd() % 64) // small exponents, subnormals
		}
		f := math_Float64frombits(b)
		fmtc := "efgbxEGX"[rnd()%8]
		prec := int(rnd()%20) - 1
		s := strconv_FormatFloat(f, fmtc, prec, 64)
		s32 := strconv_FormatFloat(float64(float32(f)), 'g', -1, 32)
		g := strconv_FormatFloat(f, 'g', -1, 64)
		back, err := strconv_ParseFloat(g, 64)
		ok := err == nil && (math_Float64bits(back) == math_Float64bits(f) || f != f)
		b32, err32 := strconv_ParseFloat(s32, 32)
		println(i, b, s, s32, g, ok, math_Float64bits(b32), err32 == nil)
		n := int64(rnd())
		base := int(2 + rnd()%35)
		t := strconv_FormatInt(n, base)
		m, err := strconv_ParseInt(t, base, 64)
		u := strconv_FormatUint(uint64(n), base)
		um, err2 := strconv_ParseUint(u, base, int(rnd()%65))
		println(t, m == n, err == nil, u, um, err2 == nil, strconv_Itoa(int(n>>int(rnd()%64))), strconv_QuoteRune(rune(rnd()%0x110000)), strconv_QuoteRuneToASCII(rune(rnd()%0x11000)), strconv_QuoteRuneToGraphic(rune(rnd()%0x3000)))
		bs := make([]byte, rnd()%10)
		for j := range bs {
			bs[j] = byte(rnd())
		}
		q := strconv_Quote(string(bs))
		uq, err3 := strconv_Unquote(q)
		println(q, strconv_QuoteToASCII(string(bs)), strconv_QuoteToGraphic(string(bs)), uq == string(bs), err3 == nil, strconv_CanBackquote(string(bs)), strconv_IsPrint(rune(rnd()%0x20000)), strconv_IsGraphic(rune(rnd()%0x20000)))
		c := complex(math_Float64frombits(rnd()>>(rnd()%64)), math_Float64frombits(rnd()))
		cs := strconv_FormatComplex(c, 'g', -1, 128)
		cb, err4 := strconv_ParseComplex(cs, 128)
		println(cs, cb == c || c != c, err4 == nil)
	}
	for _, s := range samples {
		f, err := strconv_ParseFloat(s, 64)
		f32, err32 := strconv_ParseFloat(s, 32)
		n, errn := strconv_ParseInt(s, 0, 64)
		u, erru := strconv_ParseUint(s, 0, 32)
		a, erra := strconv_Atoi(s)
		uq, errq := strconv_Unquote(s)
		bo, errb := strconv_ParseBool(s)
		c, errc := strconv_ParseComplex(s, 64)
		println(s, math_Float64bits(f), math_Float64bits(f32), n, u, a, uq, bo, strconv_FormatComplex(c, 'e', 3, 64))
		for _, e := range []error{err, err32, errn, erru, erra, errq, errb, errc} {
			if e != nil {
				print(e.Error(), "; ")
			} else {
				print("nil; ")
			}
		}
		println()
	}
	println(string(strconv_AppendInt(nil, -42, 7)), string(strconv_AppendQuote([]byte("x"), "y\n")), string(strconv_AppendFloat(nil, 3.25, 'f', 1, 32)), string(strconv_AppendBool(nil, true)))
}

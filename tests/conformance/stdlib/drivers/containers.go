package main

var seed uint32 = 12345

func rnd() uint32 {
	seed ^= seed << 13
	seed ^= seed >> 17
	seed ^= seed << 5
	return seed
}

func randBytes(n int) []byte {
	b := make([]byte, n)
	for i := range b {
		switch rnd() % 4 {
		case 0:
			b[i] = byte(rnd())
		case 1:
			b[i] = byte('a' + rnd()%26)
		default:
			r := rune(rnd() % 0x11000)
			if rnd()%5 == 0 {
				r = rune(rnd())
			}
			var tmp [4]byte
			k := utf8_EncodeRune(tmp[:], r)
			b = append(b[:i], tmp[:k]...)
			return b
		}
	}
	return b
}

func main() {
	for i := 0; i < 300; i++ {
		b := randBytes(int(rnd() % 12))
		s := string(b)
		r, size := utf8_DecodeRune(b)
		lr, lsize := utf8_DecodeLastRuneInString(s)
		println(i, len(b), r, size, lr, lsize, utf8_RuneCount(b), utf8_RuneCountInString(s), utf8_Valid(b), utf8_ValidString(s), utf8_FullRune(b))
		for _, c := range s {
			print(c, utf8_RuneLen(c), utf8_ValidRune(c), " ")
		}
		println()
		rs := []rune(s)
		e := utf16_Encode(rs)
		d := utf16_Decode(e)
		println(len(e), len(d), string(d) == string(rs))
		for _, c := range rs {
			r1, r2 := utf16_EncodeRune(c)
			print(r1, r2, utf16_DecodeRune(r1, r2), utf16_IsSurrogate(c), ";")
		}
		println()
		bb := utf8_AppendRune(nil, rune(rnd()%0x110000))
		println(string(bb), len(bb))
	}
	l := list_New()
	for i := 0; i < 100; i++ {
		switch rnd() % 6 {
		case 0:
			l.PushBack(i)
		case 1:
			l.PushFront(i)
		case 2:
			if e := l.Front(); e != nil {
				l.MoveToBack(e)
			}
		case 3:
			if e := l.Back(); e != nil {
				l.Remove(e)
			}
		case 4:
			if e := l.Front(); e != nil && e.Next() != nil {
				l.InsertAfter(i*10, e.Next())
			}
		case 5:
			o := list_New()
			o.PushBack(-i)
			l.PushBackList(o)
			l.PushFrontList(o)
		}
	}
	for e := l.Front(); e != nil; e = e.Next() {
		print(e.Value.(int), " ")
	}
	println(l.Len())
	r := ring_New(10)
	for i := 0; i < r.Len(); i++ {
		r.Value = i * i
		r = r.Next()
	}
	r.Move(3).Unlink(4)
	sum := 0
	r.Do(func(v any) { sum += v.(int) })
	println(r.Len(), sum)
	r2 := ring_New(3)
	r.Link(r2)
	println(r.Len())
}

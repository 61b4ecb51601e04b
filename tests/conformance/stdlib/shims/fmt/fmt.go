// Stand-in for the standard package: the names the bundled packages use, in plain Go.
package fmt

import (
	"io"
	"strconv"
)

type Stringer interface{ String() string }

type Formatter interface{}

type errorString struct {
	msg string
	err error
}

func (e *errorString) Error() string { return e.msg }
func (e *errorString) Unwrap() error { return e.err }

func Errorf(format string, a ...any) error {
	e := &errorString{msg: Sprintf(format, a...)}
	for _, x := range a {
		if err, ok := x.(error); ok {
			e.err = err
		}
	}
	return e
}

func value(v any, verb byte, plus, sharp bool) string {
	switch x := v.(type) {
	case nil:
		return "<nil>"
	case error:
		return x.Error()
	case Stringer:
		return x.String()
	case string:
		switch verb {
		case 'q':
			return strconv.Quote(x)
		case 'x':
			return hex([]byte(x))
		}
		return x
	case []byte:
		if verb == 'x' {
			return hex(x)
		}
		return string(x)
	case bool:
		return strconv.FormatBool(x)
	case rune:
		switch verb {
		case 'c':
			return string(x)
		case 'q':
			return strconv.QuoteRune(x)
		case 'U':
			s := "U+" + strconv.FormatInt(int64(x), 16)
			if sharp {
				s += " '" + string(x) + "'"
			}
			return s
		}
		return integer(int64(x), verb)
	case int:
		return integer(int64(x), verb)
	case int8:
		return integer(int64(x), verb)
	case int16:
		return integer(int64(x), verb)
	case int64:
		return integer(int64(x), verb)
	case uint:
		return strconv.FormatUint(uint64(x), base(verb))
	case uint8:
		if verb == 'c' {
			return string(rune(x))
		}
		return strconv.FormatUint(uint64(x), base(verb))
	case uint16:
		return strconv.FormatUint(uint64(x), base(verb))
	case uint32:
		return strconv.FormatUint(uint64(x), base(verb))
	case uint64:
		return strconv.FormatUint(uint64(x), base(verb))
	case uintptr:
		return strconv.FormatUint(uint64(x), base(verb))
	case float64:
		return strconv.FormatFloat(x, 'g', -1, 64)
	case float32:
		return strconv.FormatFloat(float64(x), 'g', -1, 32)
	case []string:
		s := "["
		for i, e := range x {
			if i > 0 {
				s += " "
			}
			s += e
		}
		return s + "]"
	case []any:
		s := "["
		for i, e := range x {
			if i > 0 {
				s += " "
			}
			s += value(e, 'v', false, false)
		}
		return s + "]"
	}
	return "%!" + string(verb) + "(?)"
}

func base(verb byte) int {
	switch verb {
	case 'x', 'X':
		return 16
	case 'o':
		return 8
	case 'b':
		return 2
	}
	return 10
}

func integer(n int64, verb byte) string {
	if verb == 'c' {
		return string(rune(n))
	}
	if verb == 'q' {
		return strconv.QuoteRune(rune(n))
	}
	return strconv.FormatInt(n, base(verb))
}

func hex(b []byte) string {
	const digits = "0123456789abcdef"
	s := make([]byte, 0, 2*len(b))
	for _, c := range b {
		s = append(s, digits[c>>4], digits[c&15])
	}
	return string(s)
}

func Sprintf(format string, a ...any) string {
	out := []byte{}
	arg := 0
	for i := 0; i < len(format); i++ {
		c := format[i]
		if c != '%' {
			out = append(out, c)
			continue
		}
		i++
		minus, plus, sharp, zero := false, false, false, false
		for ; i < len(format); i++ {
			switch format[i] {
			case '-':
				minus = true
				continue
			case '+':
				plus = true
				continue
			case '#':
				sharp = true
				continue
			case '0':
				zero = true
				continue
			case ' ':
				continue
			}
			break
		}
		width := 0
		for i < len(format) && format[i] >= '0' && format[i] <= '9' {
			width = width*10 + int(format[i]-'0')
			i++
		}
		if i < len(format) && format[i] == '*' {
			if arg < len(a) {
				if w, ok := a[arg].(int); ok {
					width = w
				}
			}
			arg++
			i++
		}
		if i < len(format) && format[i] == '.' {
			i++
			for i < len(format) && format[i] >= '0' && format[i] <= '9' {
				i++
			}
		}
		if i >= len(format) {
			out = append(out, "%!(NOVERB)"...)
			break
		}
		verb := format[i]
		if verb == '%' {
			out = append(out, '%')
			continue
		}
		var s string
		if arg < len(a) {
			s = value(a[arg], verb, plus, sharp)
		} else {
			s = "%!" + string(verb) + "(MISSING)"
		}
		arg++
		for len(s) < width {
			if minus {
				s += " "
			} else if zero {
				s = "0" + s
			} else {
				s = " " + s
			}
		}
		out = append(out, s...)
	}
	if arg < len(a) {
		out = append(out, "%!(EXTRA)"...)
	}
	return string(out)
}

func Sprint(a ...any) string {
	s := ""
	for i, x := range a {
		_, isStr := x.(string)
		if i > 0 && !isStr {
			if _, prevStr := a[i-1].(string); !prevStr {
				s += " "
			}
		}
		s += value(x, 'v', false, false)
	}
	return s
}

func Sprintln(a ...any) string {
	s := ""
	for i, x := range a {
		if i > 0 {
			s += " "
		}
		s += value(x, 'v', false, false)
	}
	return s + "\n"
}

func Fprintf(w io.Writer, format string, a ...any) (int, error) {
	return io.WriteString(w, Sprintf(format, a...))
}
func Fprint(w io.Writer, a ...any) (int, error)   { return io.WriteString(w, Sprint(a...)) }
func Fprintln(w io.Writer, a ...any) (int, error) { return io.WriteString(w, Sprintln(a...)) }
func Printf(format string, a ...any) (int, error) {
	s := Sprintf(format, a...)
	print(s)
	return len(s), nil
}
func Print(a ...any) (int, error)   { s := Sprint(a...); print(s); return len(s), nil }
func Println(a ...any) (int, error) { s := Sprintln(a...); print(s); return len(s), nil }

type State interface {
	Write(b []byte) (n int, err error)
	Width() (wid int, ok bool)
	Precision() (prec int, ok bool)
	Flag(c int) bool
}

type ScanState interface {
	ReadRune() (r rune, size int, err error)
	UnreadRune() error
	SkipSpace()
	Token(skipSpace bool, f func(rune) bool) (token []byte, err error)
	Width() (wid int, ok bool)
	Read(buf []byte) (n int, err error)
}

type Scanner interface {
	Scan(state ScanState, verb rune) error
}

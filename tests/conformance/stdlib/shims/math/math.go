// Stand-in for the standard package: the names the bundled packages use, in plain Go.
package math

const (
	Ln2                    = 0.693147180559945309417232121458176568075500134360255254120680009
	Ln10                   = 2.30258509299404568401799145468436420760110148862877297603332790
	MaxFloat64             = 0x1p1023 * (1 + (1 - 0x1p-52))
	SmallestNonzeroFloat64 = 0x1p-1022 * 0x1p-52
	MaxFloat32             = 0x1p127 * (1 + (1 - 0x1p-23))
	MaxInt64               = 1<<63 - 1
	MinInt64               = -1 << 63
	MaxUint64              = 1<<64 - 1
	MaxInt32               = 1<<31 - 1
	MinInt32               = -1 << 31
	MaxUint32              = 1<<32 - 1
)

func Inf(sign int) float64 {
	x := MaxFloat64
	if sign < 0 {
		x = -x
	}
	return x * 2
}

func NaN() float64 { z := 0.0; return z / z }

func IsNaN(f float64) bool { return f != f }

func IsInf(f float64, sign int) bool {
	return sign >= 0 && f > MaxFloat64 || sign <= 0 && f < -MaxFloat64
}

func Signbit(x float64) bool { return x < 0 || x == 0 && 1/x < 0 }

// pow2 is 2**e, exact for -1074 <= e <= 1023.
func pow2(e int) float64 {
	r := 1.0
	for e > 0 {
		r *= 2
		e--
	}
	for e < 0 {
		if e <= -1000 {
			r *= 0x1p-1000
			e += 1000
			continue
		}
		r /= 2
		e++
	}
	return r
}

func scale(x float64, e int) float64 {
	for e > 500 {
		x *= 0x1p500
		e -= 500
	}
	for e < -500 {
		x *= 0x1p-500
		e += 500
	}
	return x * pow2(e)
}

func Float64bits(f float64) uint64 {
	if f != f {
		return 0x7FF8000000000001
	}
	var sign uint64
	if Signbit(f) {
		sign = 1 << 63
		f = -f
	}
	if f > MaxFloat64 {
		return sign | 0x7FF<<52
	}
	if f == 0 {
		return sign
	}
	if f < 0x1p-1022 {
		return sign | uint64(scale(f, 1074))
	}
	e := 0
	for f >= 2 {
		f /= 2
		e++
	}
	for f < 1 {
		f *= 2
		e--
	}
	return sign | uint64(e+1023)<<52 | uint64((f-1)*0x1p52)
}

func Float64frombits(b uint64) float64 {
	sign := b>>63 != 0
	exp := int(b>>52) & 0x7FF
	mant := b & (1<<52 - 1)
	var f float64
	switch {
	case exp == 0x7FF && mant != 0:
		return NaN()
	case exp == 0x7FF:
		f = Inf(1)
	case exp == 0:
		f = scale(float64(mant), -1074)
	default:
		f = scale(float64(mant|1<<52), exp-1075)
	}
	if sign {
		f = -f
	}
	return f
}

func Float32bits(f float32) uint32 {
	if f != f {
		return 0x7FC00001
	}
	var sign uint32
	if f < 0 || f == 0 && 1/f < 0 {
		sign = 1 << 31
		f = -f
	}
	if f > MaxFloat32 {
		return sign | 0xFF<<23
	}
	if f == 0 {
		return sign
	}
	if f < 0x1p-126 {
		return sign | uint32(float64(f)*0x1p149)
	}
	d := float64(f)
	e := 0
	for d >= 2 {
		d /= 2
		e++
	}
	for d < 1 {
		d *= 2
		e--
	}
	return sign | uint32(e+127)<<23 | uint32((d-1)*0x1p23)
}

func Float32frombits(b uint32) float32 {
	sign := b>>31 != 0
	exp := int(b>>23) & 0xFF
	mant := b & (1<<23 - 1)
	var f float64
	switch {
	case exp == 0xFF && mant != 0:
		return float32(NaN())
	case exp == 0xFF:
		f = Inf(1)
	case exp == 0:
		f = float64(mant) * 0x1p-149
	default:
		f = scale(float64(mant|1<<23), exp-150)
	}
	if sign {
		f = -f
	}
	return float32(f)
}

func Floor(x float64) float64 {
	if x != x || x > 0x1p52 || x < -0x1p52 {
		return x
	}
	i := float64(int64(x))
	if i > x {
		i--
	}
	return i
}

func Ldexp(frac float64, exp int) float64 { return scale(frac, exp) }

func Nextafter(x, y float64) float64 {
	switch {
	case x != x || y != y:
		return NaN()
	case x == y:
		return x
	case x == 0:
		if Signbit(y) {
			return Float64frombits(1 | 1<<63)
		}
		return Float64frombits(1)
	case (y > x) == (x > 0):
		return Float64frombits(Float64bits(x) + 1)
	}
	return Float64frombits(Float64bits(x) - 1)
}

const SmallestNonzeroFloat32 = 0x1p-126 * 0x1p-23

func Abs(x float64) float64 {
	if x < 0 || x == 0 && 1/x < 0 {
		return -x
	}
	return x
}

func Frexp(f float64) (frac float64, exp int) {
	if f == 0 || f != f || f > MaxFloat64 || f < -MaxFloat64 {
		return f, 0
	}
	for Abs(f) >= 1 {
		f /= 2
		exp++
	}
	for Abs(f) < 0.5 {
		f *= 2
		exp--
	}
	return f, exp
}

func Log2(x float64) float64 {
	frac, exp := Frexp(x)
	if frac == 0.5 {
		return float64(exp - 1)
	}
	// a crude series; only needs to be deterministic
	y := (frac - 1) / (frac + 1)
	s, t := 0.0, y
	for k := 1; k < 40; k += 2 {
		s += t / float64(k)
		t *= y * y
	}
	return float64(exp) + 2*s/Ln2
}

func Sqrt(x float64) float64 {
	if x <= 0 || x != x || x > MaxFloat64 {
		if x == 0 || x != x || x > MaxFloat64 {
			return x
		}
		return NaN()
	}
	r := x
	if r > 1 {
		r = x / 2
	}
	for i := 0; i < 200; i++ {
		n := (r + x/r) / 2
		if n == r {
			break
		}
		r = n
	}
	return r
}

func Pow(x, y float64) float64 {
	if y == float64(int64(y)) && y >= 0 && y < 4096 {
		r := 1.0
		for n := int64(y); n > 0; n-- {
			r *= x
		}
		return r
	}
	return NaN()
}

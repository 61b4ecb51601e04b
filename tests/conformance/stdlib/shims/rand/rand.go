// Stand-in for the standard package: the names the bundled packages use, in plain Go.
package rand

type Source interface {
	Int63() int64
	Seed(seed int64)
}

type src struct{ s uint64 }

func (r *src) Int63() int64 {
	r.s ^= r.s << 13
	r.s ^= r.s >> 7
	r.s ^= r.s << 17
	return int64(r.s >> 1)
}
func (r *src) Seed(seed int64) { r.s = uint64(seed)*2 + 1 }

func NewSource(seed int64) Source { s := &src{}; s.Seed(seed); return s }

type Rand struct{ src Source }

func New(s Source) *Rand             { return &Rand{s} }
func (r *Rand) Int63() int64         { return r.src.Int63() }
func (r *Rand) Uint32() uint32       { return uint32(r.Int63() >> 31) }
func (r *Rand) Uint64() uint64       { return uint64(r.Int63())>>31 | uint64(r.Int63())<<32 }
func (r *Rand) Int63n(n int64) int64 { return r.Int63() % n }
func (r *Rand) Intn(n int) int       { return int(r.Int63() % int64(n)) }
func (r *Rand) Seed(seed int64)      { r.src.Seed(seed) }

// Stand-in for the standard package: the names the bundled packages use, in plain Go.
package atomic

type Pointer[T any] struct{ v *T }

func (x *Pointer[T]) Load() *T     { return x.v }
func (x *Pointer[T]) Store(v *T)   { x.v = v }
func (x *Pointer[T]) Swap(v *T) *T { o := x.v; x.v = v; return o }
func (x *Pointer[T]) CompareAndSwap(old, new *T) bool {
	if x.v == old {
		x.v = new
		return true
	}
	return false
}

type Int32 struct{ v int32 }

func (x *Int32) Load() int32               { return x.v }
func (x *Int32) Store(v int32)             { x.v = v }
func (x *Int32) Add(d int32) int32         { x.v += d; return x.v }
func AddInt32(p *int32, d int32) int32     { *p += d; return *p }
func LoadInt32(p *int32) int32             { return *p }
func StoreInt32(p *int32, v int32)         { *p = v }
func AddUint32(p *uint32, d uint32) uint32 { *p += d; return *p }
func LoadUint32(p *uint32) uint32          { return *p }
func StoreUint32(p *uint32, v uint32)      { *p = v }

type Uint32 struct{ v uint32 }

func (x *Uint32) Load() uint32        { return x.v }
func (x *Uint32) Store(v uint32)      { x.v = v }
func (x *Uint32) Add(d uint32) uint32 { x.v += d; return x.v }

type Int64 struct{ v int64 }

func (x *Int64) Load() int64           { return x.v }
func (x *Int64) Store(v int64)         { x.v = v }
func (x *Int64) Add(d int64) int64     { x.v += d; return x.v }
func AddInt64(p *int64, d int64) int64 { *p += d; return *p }

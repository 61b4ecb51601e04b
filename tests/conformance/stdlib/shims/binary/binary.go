// Stand-in for the standard package: the names the bundled packages use, in plain Go.
package binary

type bigEndian struct{}

var BigEndian bigEndian

func (bigEndian) Uint32(b []byte) uint32 {
	return uint32(b[3]) | uint32(b[2])<<8 | uint32(b[1])<<16 | uint32(b[0])<<24
}
func (bigEndian) Uint64(b []byte) uint64 {
	return uint64(bigEndian{}.Uint32(b[4:])) | uint64(bigEndian{}.Uint32(b))<<32
}
func (bigEndian) PutUint32(b []byte, v uint32) {
	b[0], b[1], b[2], b[3] = byte(v>>24), byte(v>>16), byte(v>>8), byte(v)
}
func (bigEndian) PutUint64(b []byte, v uint64) {
	bigEndian{}.PutUint32(b, uint32(v>>32))
	bigEndian{}.PutUint32(b[4:], uint32(v))
}

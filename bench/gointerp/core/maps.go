package main

// A map of 1<<18 integer keys filled, ranged over with keys and values,
// looked up and emptied again, in the manner of Go's test/ken/range.go.

const size = 1 << 18

func f(k int) byte {
	return byte(k * 10007 % 251)
}

func main() {
	m := make(map[int]byte)
	for k := 0; k < size; k++ {
		m[k] = f(k)
	}
	n := 0
	for k, v := range m {
		if v != f(k) {
			println("wrong value", k, v)
		}
		n++
	}
	for k := range m {
		if m[k] != f(k) {
			println("wrong lookup", k)
		}
	}
	for k := 0; k < size; k += 2 {
		delete(m, k)
	}
	if n != size || len(m) != size/2 {
		println("wrong size", n, len(m))
	}
}

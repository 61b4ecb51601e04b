// Our part of the stand-in for the standard package; the script adds the package's own files beside it.
package sort

func Slice[E any](x []E, less func(i, j int) bool) {
	for i := 1; i < len(x); i++ {
		for j := i; j > 0 && less(j, j-1); j-- {
			x[j], x[j-1] = x[j-1], x[j]
		}
	}
}

func SliceStable[E any](x []E, less func(i, j int) bool) { Slice(x, less) }

func SliceIsSorted[E any](x []E, less func(i, j int) bool) bool {
	for i := len(x) - 1; i > 0; i-- {
		if less(i, i-1) {
			return false
		}
	}
	return true
}

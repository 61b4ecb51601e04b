// Our part of the stand-in for the standard package; the script adds the package's own files beside it.
package strconv

func index(s string, c byte) int {
	for i := 0; i < len(s); i++ {
		if s[i] == c {
			return i
		}
	}
	return -1
}

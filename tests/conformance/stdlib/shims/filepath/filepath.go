// Stand-in for the standard package: the names the bundled packages use, in plain Go.
package filepath

import "strings"

func Base(p string) string {
	if p == "" {
		return "."
	}
	for len(p) > 0 && p[len(p)-1] == '/' {
		p = p[:len(p)-1]
	}
	if i := strings.LastIndex(p, "/"); i >= 0 {
		p = p[i+1:]
	}
	if p == "" {
		return "/"
	}
	return p
}

func Dir(p string) string {
	i := strings.LastIndex(p, "/")
	if i < 0 {
		return "."
	}
	if i == 0 {
		return "/"
	}
	return p[:i]
}

func Clean(p string) string { return p }

func IsAbs(p string) bool { return strings.HasPrefix(p, "/") }

func Join(elem ...string) string { return strings.Join(elem, "/") }

func Split(p string) (dir, file string) {
	i := strings.LastIndex(p, "/")
	return p[:i+1], p[i+1:]
}

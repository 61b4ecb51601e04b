// Stand-in for the standard package: the names the bundled packages use, in plain Go.
package runtime

func Caller(skip int) (pc uintptr, file string, line int, ok bool) { return 0, "", 0, false }

type Error interface {
	error
	RuntimeError()
}

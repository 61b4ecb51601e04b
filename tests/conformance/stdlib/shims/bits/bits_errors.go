// Our part of the stand-in for the standard package; the script adds the package's own files beside it.
package bits

type rtError string

func (e rtError) Error() string { return "runtime error: " + string(e) }
func (e rtError) RuntimeError() {}

var overflowError error = rtError("integer overflow")
var divideError error = rtError("integer divide by zero")

package main

func main() {
	n := 0
	for i := 0; i < 20000000; i++ {
		n += i
	}
	if n != 199999990000000 {
		println(n)
	}
}

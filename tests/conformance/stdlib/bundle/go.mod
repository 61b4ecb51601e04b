module bundle

go 1.19

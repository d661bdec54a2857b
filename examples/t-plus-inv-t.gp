# The model of examples/t-plus-inv-t: minimize t + 1/t, optimum 2 at t = 1.
variable t

minimize t + 1/t

# The example model of examples/demo: optimum 60 at t = (2, 1, 0.5).
variables t1, t2, t3

minimize 40/(t1*t2*t3) + 40*t2*t3

subject to
  0.5*t1*t3 + 0.25*t1*t2 <= 1

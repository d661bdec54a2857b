# b >= 200 and b <= 2 sqrt(a0 a1) with a0, a1 <= 50: b cannot exceed 100.
variables b a0 a1
minimize a0*a1
subject to
  floor: b >= 200
  mean: b <= 2*a0^0.5*a1^0.5
  a0 <= 50
  a1 <= 50

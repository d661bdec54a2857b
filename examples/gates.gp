# Gate sizing: seven gates, inputs to 1, 2, 3, outputs from 6 and 7; scale factors x >= 1, arrival
# times T, the delay of gate i is k*(b[i]*x[i] + its load)/x[i]; minimize the circuit delay D
# within an area limit. Optimum D = 8.56660218857 (CVXOPT).
const n = 7
const k = 0.69
const CL = 10
const Amax = 30
const a[1..n] = (1, 1, 1, 5/3, 5/3, 1, 4/3)   # input capacitance per unit size (INV NOR2 NAND3 NAND2)
const b[1..n] = (1, 1, 1, 2, 3, 1, 2)         # intrinsic delay and area per unit size
variables x[1..n], T[1..n], D

minimize D

subject to
  for i = 1..2: arr: k*(1/x[i])*(b[i]*x[i] + a[4]*x[4] + a[5]*x[5]) <= T[i]
  arr[3]: k*(1/x[3])*(b[3]*x[3] + a[5]*x[5] + a[7]*x[7]) <= T[3]
  for j = 1..2: arr4: T[j] + k*(1/x[4])*(b[4]*x[4] + a[6]*x[6] + a[7]*x[7]) <= T[4]
  for j = 1..3: arr5: T[j] + k*(1/x[5])*(b[5]*x[5] + a[6]*x[6]) <= T[5]
  for j = 4..5: arr6: T[j] + k*(1/x[6])*(x[6] + CL) <= T[6]
  for j = 3..4: arr7: T[j] + k*(1/x[7])*(b[7]*x[7] + CL) <= T[7]
  for i = 6..7: out: T[i] <= D
  area: sum(i = 1..n, b[i]*x[i]) <= Amax
  for i = 1..n: min: x[i] >= 1

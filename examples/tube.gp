# A tubular column of outer radius ro and inner radius ri (m) carrying F = 50 kN over L = 3 m:
# the least cross-section A = pi*(ro^2 - ri^2), a signomial constraint (a difference on the
# large side), with Euler buckling, the allowed stress and a wall of at least 1/20 of ro.
signomial
variables A, ro, ri, I
const pi = 3.14159265358979
const F = 5e4
const L = 3
const E = 2e11
const sigma = 2.5e8

minimize A

subject to
  area:    pi*ro^2 - pi*ri^2 <= A
  inertia: I <= pi/4*(ro^4 - ri^4)
  buckle:  F <= pi^2*E*I/(4*L^2)
  stress:  F/A <= sigma
  wall:    ri <= 0.95*ro
  size:    ro <= 0.1

start ro = 0.05
start ri = 0.04
start A = 0.003
start I = 1e-6

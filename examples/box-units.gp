# examples/box.gp with units: the height in metres, the width in centimetres, the depth in
# millimetres, the areas in square metres. The optimum is the box's, each value in its own unit:
# h = 2 sqrt(15) m, w = 100 sqrt(15) cm, d = 10^4/sqrt(15) mm, and the volume 20 sqrt(15) m^3,
# given in the unit of the objective as written, cm*m*mm (1 m^3 = 10^5 cm*m*mm).
variables h [m], w [cm], d [mm]

const Awall = 100 m^2
const Afloor = 10 m^2

maximize h*w*d

subject to
  walls: 2*(h*w + h*d) <= Awall
  floor: w*d <= Afloor
  low:   h/w >= 0.5            # a pure number: (h in m)/(w in cm) is 100 h/w
  high:  h/w <= 2
  short: d/w >= 0.5
  long:  d/w <= 2

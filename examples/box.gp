# The largest box with limits on its wall area, its floor area and its proportions: the worked
# example of Boyd, Kim, Vandenberghe and Hassibi, "A tutorial on geometric programming" (2007).
# Walls, floor and "high" bind: h = 2w, w^2 + w*d = 25, w*d = 10, so w = sqrt(15), d = 10/sqrt(15),
# h = 2 sqrt(15), and the largest volume is 20 sqrt(15) = 77.459...
variables h, w, d          # height, width, depth

const Awall = 100
const Afloor = 10

maximize h*w*d             # minimizes 1/(h*w*d)

subject to
  walls: 2*(h*w + h*d) <= Awall
  floor: w*d <= Afloor
  low:   h/w >= 0.5
  high:  h/w <= 2
  short: d/w >= 0.5
  long:  d/w <= 2

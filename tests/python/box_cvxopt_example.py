# The box design example of CVXOPT's documentation (solvers.gp), as written for cvxopt except for
# its import line: `from cvxopt import solvers` became `import gpdual as solvers`.
from cvxopt import matrix, log, exp
import gpdual as solvers

Aflr  = 1000.0
Awall = 100.0
alpha = 0.5
beta  = 2.0
gamma = 0.5
delta = 2.0

F = matrix( [[-1., 1., 1., 0., -1.,  1.,  0.,  0.],
             [-1., 1., 0., 1.,  1., -1.,  1., -1.],
             [-1., 0., 1., 1.,  0.,  0., -1.,  1.]])
g = log( matrix( [1.0, 2/Awall, 2/Awall, 1/Aflr, alpha, 1/beta, gamma, 1/delta]) )
K = [1, 2, 1, 1, 1, 1, 1]
solvers.options['show_progress'] = False
h, w, d = exp( solvers.gp(K, F, g)['x'] )
print("h = %.6f, w = %.6f, d = %.6f" % (h, w, d))

#include "sparse/sparse.hpp"

#include "dualgp/dualgp.hpp"

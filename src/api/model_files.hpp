// The five model files of a gp_model, as gpdual's reader takes them (a solve takes the model
// itself; the files are for writing a model out and for checking the two against each other).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "gpdual/gpdual.hpp"

namespace gpdual {

// By file name (acoef.dat, arowidx.dat, acolumn.dat, ccoef.dat, terms.dat), each file's text: A by
// columns (row 1 the normality row, row i + 1 variable i), every real written so that it reads
// back exactly. The model's arrays must have the shape gp_model describes.
std::map<std::string, std::string, std::less<>> model_files(const gp_model& g);

}  // namespace gpdual

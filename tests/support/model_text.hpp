// A model text parsed for a test: the model (each mistake a test failure), or its mistakes as
// gpdual-model prints them for a file m.gp.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lang/lang.hpp"

namespace gpdual::testing {

inline modeltext::model parsed(const std::string& text) {
  modeltext::model mdl;
  for (const auto& d : modeltext::parse(text, mdl)) ADD_FAILURE() << modeltext::format("text", d);
  return mdl;
}

inline std::string errors_of(const std::string& text) {
  modeltext::model mdl;
  std::string out;
  for (const auto& d : modeltext::parse(text, mdl)) out += modeltext::format("m.gp", d) + "\n";
  return out;
}

}  // namespace gpdual::testing

// The arithmetic of terms and posynomials that the parser's expansion runs on: products (bounded
// in their terms), powers, like terms combined or cancelled.
#pragma once

#include <cstddef>

#include "lang/lang.hpp"

namespace gpdual::modeltext {

// r = a * b (r's storage reused); times returns it.
void times_into(const term& a, const term& b, term& r);
term times(const term& a, const term& b);

// a^e: the coefficient to the power e, each exponent times e (a product of 0 dropped).
term power(const term& a, double e);

// Combines the terms of equal exponents into the first of them, keeping the order of the rest.
void combine(posynomial& p);

// p - q with the terms of equal exponents cancelled: what is left of each stays on its side.
void cancel(posynomial& p, posynomial& q);

// Whether no term of p has a variable.
bool constant_only(const posynomial& p);

// r = a*b with like terms combined; false as soon as r would hold more than `cap` terms.
bool times_bounded(const posynomial& a, const posynomial& b, std::size_t cap, posynomial& r);

// The terms of P^k when P's exponent vectors are affinely independent (at most cap + 1), else 0.
std::size_t power_terms(const posynomial& p, std::size_t k, std::size_t cap);

// Whether every coefficient is positive and finite and every exponent finite.
bool finite_terms(const posynomial& p);

}  // namespace gpdual::modeltext

// Fill-reducing elimination orders for the solver's ordered engine mode. This library is the only
// one that links an ordering package; the solver and the gpdual program do not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpdual/codes.hpp"  // engine_order
#include "solver/solver.hpp"

namespace gpdual {

// SuiteSparse's approximate minimum degree order on the pattern of M, its work carved from the
// pool (no storage from the heap). The solver moves each constraint row behind its terms.
const elimination_order& amd_elimination_order();

// The same with the term rows kept first (SuiteSparse's CAMD): the constraint rows are ordered on
// the pattern of their Schur complement. Pivots as stable as the natural order's.
const elimination_order& camd_elimination_order();

// Nested dissection (METIS) of the rows past the term rows, on the graph that eliminating the term
// rows leaves them (A E⁻¹ Aᵀ's with the rank-one rows); the term rows first. AMD's where METIS fails.
const elimination_order& nd_elimination_order();

// AMD's order, or CAMD's where AMD's factor is heavy (tuning.camd_least_madds multiply-adds or
// more, and tuning.camd_madds_per_entry a entry of U) and CAMD's takes at most tuning.camd_share
// of its work, or nested dissection's where AMD's is heavier still (tuning.nd_least_madds,
// tuning.nd_madds_per_entry) and nested dissection's takes at most tuning.nd_share of the work of
// the order taken so far; each counted from the pattern before any numeric work. It names the
// order it took.
const elimination_order& automatic_elimination_order();

// METIS_NodeND of a graph of n vertices in this process (xadj, adj: its 0-based adjacency, without
// the diagonal; adj at least one entry), with the options of every nested dissection here: perm
// (n) lists the vertices in elimination order. False when METIS fails, cannot be loaded or the heap
// has no room. Not for a statically linked program (see nd_order.cpp), which runs gpdual-metis.
bool metis_node_nd(std::int32_t n, std::int32_t* xadj, std::int32_t* adj, std::int32_t* perm);

// The whole of `bytes` sent to or received from a socket, through EINTR; false when it closes or
// fails first (a peer gone gives EPIPE, no signal). The channel between gpdual-model and
// gpdual-metis.
bool send_all(int fd, const void* data, std::size_t bytes);
bool receive_all(int fd, void* data, std::size_t bytes);

// The order of a mode: nullptr for the natural order (the solver's own), else the mode's order.
const elimination_order* order_of(engine_order mode);

}  // namespace gpdual

// gpdual-metis: nested dissection for a statically linked gpdual-model, whose own process cannot
// run METIS (src/order/nd_order.cpp). Reads a graph from descriptor 3 (n, then xadj's n + 1 and
// adj's max(xadj[n], 1) 32-bit integers, 0-based, without the diagonal), orders it with
// gpdual::metis_node_nd and writes the n vertices in elimination order back to descriptor 3.
// Exit status 0 when the order was made, 1 otherwise (a graph that does not hold together among
// them: then nothing is written).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "order/order.hpp"

namespace {

constexpr int channel = 3;

bool receive(void* data, std::size_t bytes) { return gpdual::receive_all(channel, data, bytes); }

}  // namespace

int main() {
  std::int32_t n = 0;
  if (!receive(&n, sizeof n) || n < 1) return 1;
  const auto vertices = static_cast<std::size_t>(n);
  std::vector<std::int32_t> xadj(vertices + 1);
  if (!receive(xadj.data(), sizeof(std::int32_t) * xadj.size()) || xadj[0] != 0) return 1;
  for (std::size_t v = 0; v < vertices; ++v)
    if (xadj[v + 1] < xadj[v]) return 1;
  const auto entries = static_cast<std::size_t>(xadj[vertices]);
  std::vector<std::int32_t> adj(entries > 0 ? entries : 1);
  if (!receive(adj.data(), sizeof(std::int32_t) * adj.size())) return 1;
  for (std::size_t e = 0; e < entries; ++e)
    if (adj[e] < 0 || adj[e] >= n) return 1;
  std::vector<std::int32_t> perm(vertices);
  if (!gpdual::metis_node_nd(n, xadj.data(), adj.data(), perm.data())) return 1;
  return gpdual::send_all(channel, perm.data(), sizeof(std::int32_t) * perm.size()) ? 0 : 1;
}

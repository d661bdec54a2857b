// Placeholder: replaced by the input half of the text layer.
#include "textio/textio.hpp"
namespace gpdual {
int open_existing(int, std::string_view) { return 2; }
void close_channel(int) {}
void close_all_channels() {}
int read_int_field(int, std::span<i32>) { return -1; }
int read_real_field(int, std::span<double>) { return -1; }
int read_int_list(int, std::span<i32>) { return -1; }
}  // namespace gpdual

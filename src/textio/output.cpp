// Placeholder: replaced by the output half of the text layer.
#include "textio/textio.hpp"
namespace gpdual {
void set_output_capture(std::string*) {}
list_write::list_write(int channel) : channel_(channel) {}
list_write::~list_write() {}
list_write& list_write::text(std::string_view) { return *this; }
list_write& list_write::integer(long long) { return *this; }
list_write& list_write::real(double) { return *this; }
list_write& list_write::real(float) { return *this; }
void list_write::end() {}
laid_write::laid_write(int channel, layout fields) : channel_(channel), fields_(fields) {}
laid_write::~laid_write() {}
laid_write& laid_write::integer(long long) { return *this; }
laid_write& laid_write::real(double) { return *this; }
laid_write& laid_write::real(float) { return *this; }
laid_write& laid_write::text(std::string_view) { return *this; }
void laid_write::end() {}
}  // namespace gpdual

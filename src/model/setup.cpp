// Placeholder: replaced by the model set-up.
#include "model/model.hpp"
namespace gpdual {
void xdrdata(i32&, i32&, i32&, i32&, i32&, i32&, i32&, i32&, i32&, i32&, double& c0, area, int& status) {
  c0 = 0.0;
  list_write(stdout_channel).text(" xxx readin error").end();
  status = data_file_error;
  myexit(status);
}
}  // namespace gpdual

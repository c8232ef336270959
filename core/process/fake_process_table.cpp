#include "core/process/fake_process_table.h"

namespace kuv {

void FakeProcessTable::refresh(const ProcessRefresh& what) {
    ++refreshes_;
    last_ = what;
    replace_rows(pending_);
}

}  // namespace kuv

#pragma once

#include <vector>

#include "core/process/process_table.h"

namespace kuv {

/// A table filled from given rows, for tests: every refresh installs the current rows as they
/// stand (their order is the table order) and counts itself.
class FakeProcessTable final : public ProcessTable {
  public:
    explicit FakeProcessTable(std::vector<ProcessInfo> rows) : pending_(std::move(rows)) {}

    void refresh(const ProcessRefresh& what) override;

    /// Rows the next refresh will install (to script a change between refreshes).
    void set_rows(std::vector<ProcessInfo> rows) { pending_ = std::move(rows); }

    int refresh_count() const { return refreshes_; }
    const ProcessRefresh& last_refresh() const { return last_; }

  private:
    std::vector<ProcessInfo> pending_;
    int refreshes_ = 0;
    ProcessRefresh last_;
};

}  // namespace kuv

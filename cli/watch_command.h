#pragma once

#include <CLI/CLI.hpp>

#include "core/support/environment.h"

namespace kuv::cli {

/// `kuv watch [--json]`: the sentinel watching its folders until Ctrl+C or SIGTERM, one line
/// per event on stdout.
class WatchCommand {
  public:
    void add_to(CLI::App& app);
    bool chosen() const { return sub_ != nullptr && sub_->parsed(); }
    /// 0 when ended by a signal, 1 when watching could not start (the reason on stderr).
    int run(const Environment& env) const;

  private:
    CLI::App* sub_ = nullptr;
    bool json_ = false;
};

}  // namespace kuv::cli

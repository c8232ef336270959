#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "core/support/environment.h"

namespace kuv::cli {

/// `kuv autostart [on|off|status] [--json]`: KUV's XDG login entry for kuv-desktop.
class AutostartCommand {
  public:
    void add_to(CLI::App& app);
    bool chosen() const { return sub_ != nullptr && sub_->parsed(); }
    /// 0 done, 1 the entry could not be written or removed (the reason on stderr).
    int run(const Environment& env) const;

  private:
    CLI::App* sub_ = nullptr;
    std::string action_ = "status";
    bool json_ = false;
};

}  // namespace kuv::cli

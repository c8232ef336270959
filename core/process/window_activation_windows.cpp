#include <string>

#include "core/process/process_control.h"
#include "core/support/child_process.h"

namespace kuv {

void activate_app_window(std::uint32_t pid) {
    // The id is the only text substituted, and it is digits.
    const std::string script =
        "$p = Get-Process -Id " + std::to_string(pid) +
        " -ErrorAction SilentlyContinue; if ($p -and $p.MainWindowHandle -ne 0) { Add-Type "
        "-TypeDefinition 'using System; using System.Runtime.InteropServices; public class Win { "
        "[DllImport(\"user32.dll\")] public static extern bool SetForegroundWindow(IntPtr hWnd); "
        "}'; [Win]::SetForegroundWindow($p.MainWindowHandle) }";
    // How it ended does not matter, not even whether PowerShell exists.
    (void)run_child("powershell", {"-NoProfile", "-NonInteractive", "-Command", script});
}

}  // namespace kuv

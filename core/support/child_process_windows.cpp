/*
 * Runs a child process to its end while capturing its standard output and error, and can end it
 * early on request. run_child_cancellable quotes the arguments into one command line, hands the
 * child two pipes and an input with nothing in it, then waits while one thread per pipe collects
 * the output. Our own copies of the write ends have to be closed before the readers can see end of
 * file, and both readers are joined before the result is used.
 */
#include <windows.h>

#include <fmt/format.h>

#include <thread>

#include "core/support/child_process.h"
#include "core/support/windows/command_line.h"
#include "core/support/windows/wide_text.h"

namespace kuv {
namespace {

// Output beyond this is read and dropped so a chatty child never blocks on a full pipe.
constexpr std::size_t MAX_CAPTURE = 64u << 20;

// Sole owner of a Win32 handle; copying is deleted so that it is closed only once. Null and
// INVALID_HANDLE_VALUE both count as empty, because CreateFileW reports failure with the latter.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (valid()) ::CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_ = nullptr;
};

std::string system_text(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    // System messages usually end in a period and a line break, which would look odd inside a
    // longer message. If nothing is left, the number stands in, as in "error 5".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return fmt::format("error {}", error);
    return lossy_utf8_from_wide(text);
}

void drain(HANDLE pipe, std::string& sink) {
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        // Room shrinks to zero at the cap and cannot wrap below it: with 100 bytes left and 65536
        // read, 100 are kept and later reads append nothing.
        const std::size_t room = MAX_CAPTURE - std::min(MAX_CAPTURE, sink.size());
        sink.append(buffer, std::min<std::size_t>(room, n));
    }
}

}  // namespace

// An empty argument is quoted as well, since unquoted it would vanish from the command line.
std::wstring quote_windows_argument(const std::wstring& arg) {
    // The rules the C runtime uses to split a command line: backslashes are literal unless they
    // precede a quote, where each pair yields one backslash and an odd one escapes the quote.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Doubles the pending backslashes and adds one for the quote itself: one backslash
            // before a quote becomes three.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

Result<ChildOutput> run_child_cancellable(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::atomic<bool>* cancel) {
    if (child_cancelled(cancel)) return fail(CHILD_CANCELLED_TEXT);
    const auto cannot_start = [&](DWORD error) {
        return fail(fmt::format("could not start {}: {}", program, system_text(error)));
    };
    std::wstring command_line = quote_windows_argument(wide_from_utf8(program));
    for (const auto& a : args)
        command_line += L" " + quote_windows_argument(wide_from_utf8(a));

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE raw_read = nullptr, raw_write = nullptr;
    if (!::CreatePipe(&raw_read, &raw_write, &inherit, 0)) return cannot_start(::GetLastError());
    // Owned at once, so a failure in any later step closes them on return.
    Handle out_read(raw_read), out_write(raw_write);
    if (!::CreatePipe(&raw_read, &raw_write, &inherit, 0)) return cannot_start(::GetLastError());
    Handle err_read(raw_read), err_write(raw_write);
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
    if (!null_in.valid()) return cannot_start(::GetLastError());

    // Only these three handles reach the child, so children started at the same moment by other
    // threads never hold our pipes open (which would delay our end of file until they exit).
    HANDLE inherited[3] = {null_in.get(), out_write.get(), err_write.get()};
    // The first call is expected to fail; it only reports how many bytes the list needs.
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_storage(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
        return cannot_start(::GetLastError());
    ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = attrs;

    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // must be on for the handle list to work.
    const BOOL started = ::CreateProcessW(
        nullptr, command_line.data(), nullptr, nullptr, TRUE,
        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
        nullptr, &startup.StartupInfo, &info);
    // Saved right away, because the cleanup calls below may overwrite the thread's last error.
    const DWORD start_error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    out_write.reset();
    err_write.reset();
    null_in.reset();
    if (!started) return cannot_start(start_error);
    Handle process(info.hProcess), thread(info.hThread);

    ChildOutput result;
    // Both pipes are read at the same time; emptying one first could leave the child blocked on
    // the other.
    std::thread err_reader([&] { drain(err_read.get(), result.err); });
    std::thread out_reader([&] { drain(out_read.get(), result.out); });
    // Ending the child closes its ends of the pipes, which ends both readers.
    bool ended_by_cancel = false;
    // With a flag to watch, the wait wakes every 20 ms to check it; without one it sleeps until
    // the child exits.
    while (::WaitForSingleObject(process.get(), cancel != nullptr ? 20 : INFINITE) ==
           WAIT_TIMEOUT) {
        if (child_cancelled(cancel)) {
            ::TerminateProcess(process.get(), 1);
            ended_by_cancel = true;
        }
    }
    out_reader.join();
    err_reader.join();
    if (ended_by_cancel) return fail(CHILD_CANCELLED_TEXT);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) {
        return fail(fmt::format("waiting for {}: {}", program, system_text(::GetLastError())));
    }
    result.exited = true;
    // Codes above INT_MAX turn negative: 0xC0000005 becomes -1073741819.
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace kuv

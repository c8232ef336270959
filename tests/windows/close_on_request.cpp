// A stand-in for a developer tool under Wine: it owns a hidden top-level window and exits with
// status 0 when asked to close (WM_CLOSE, which a taskkill without the force option sends). With
// a file name as its argument it creates that file once its window exists, so a test knows when
// it is fully up. It gives up by itself after two minutes, so a failed run never leaves it behind.
#include <windows.h>

namespace {

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_TIMER) {
        PostQuitMessage(3);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = on_message;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"KuvCloseOnRequest";
    if (!RegisterClassW(&window_class)) return 2;
    HWND window =
        CreateWindowExW(0, window_class.lpszClassName, L"close on request", WS_OVERLAPPEDWINDOW, 0,
                        0, 100, 100, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 2;
    if (command_line != nullptr && *command_line != L'\0') {
        HANDLE ready = CreateFileW(command_line, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready == INVALID_HANDLE_VALUE) return 2;
        CloseHandle(ready);
    }
    SetTimer(window, 1, 120000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

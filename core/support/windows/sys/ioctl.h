/*
 * Answers one request with the size of the visible console window, not of its scroll-back buffer.
 * On -1 the caller's structure is left untouched.
 */
#pragma once

// The terminal-size query of the command line, answered from the Windows console.

#include <io.h>
#include <windows.h>

#define TIOCGWINSZ 0x5413

struct winsize {
    unsigned short ws_row;
    unsigned short ws_col;
    unsigned short ws_xpixel;
    unsigned short ws_ypixel;
};

inline int ioctl(int fd, unsigned long request, winsize* size) {
    if (request != TIOCGWINSZ || size == nullptr) return -1;
    CONSOLE_SCREEN_BUFFER_INFO info;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (!::GetConsoleScreenBufferInfo(handle, &info)) return -1;
    // Window edges are inclusive: Left 0 and Right 119 make 120 columns.
    size->ws_col = static_cast<unsigned short>(info.srWindow.Right - info.srWindow.Left + 1);
    size->ws_row = static_cast<unsigned short>(info.srWindow.Bottom - info.srWindow.Top + 1);
    size->ws_xpixel = size->ws_ypixel = 0;
    return 0;
}

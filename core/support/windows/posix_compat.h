#pragma once

// Force-included into every translation unit of the Windows build. The few POSIX calls that the
// shared code makes on paths (stat, open, read of small files) map onto their wide-character C
// runtime equivalents here, so the shared logic carries no platform conditionals. Everything
// whose meaning differs on Windows (processes, child programs, moves, locks, walks) has its own
// source file instead.

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cwchar>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef SIGPIPE
#define SIGPIPE 13  // there is no such signal; signal() refuses it harmlessly
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif
#ifndef STDIN_FILENO
#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#endif

// File sizes beyond 2 GiB need the 64-bit form of the stat structure.
#define stat _stat64

inline int _stat64(const wchar_t* path, struct _stat64* st) {
    return ::_wstat64(path, st);
}
inline int lstat(const wchar_t* path, struct _stat64* st) {
    return ::_wstat64(path, st);
}
inline int fstat(int fd, struct _stat64* st) {
    return ::_fstat64(fd, st);
}
inline int open(const wchar_t* path, int flags, int mode = _S_IREAD | _S_IWRITE) {
    return ::_wopen(path, flags | _O_BINARY, mode);
}
#ifndef X_OK
#define X_OK 0  // Windows has no execute bit: existence is what can be tested
#endif
inline int access(const wchar_t* path, int mode) {
    return ::_waccess(path, mode & 06);
}
// A memory trim is only acknowledged on Windows.
inline int malloc_trim(std::size_t) {
    return 0;
}
inline int fsync(int fd) {
    return ::_commit(fd);
}

#pragma once
// Asks a program's top-level X window to close, as a window manager's close
// button does (a WM_DELETE_WINDOW client message), for tests of a normal close.

// True once a window whose _NET_WM_PID is `pid` was found and asked to close.
bool requestWindowClose(int pid);
// Size of that process's first top-level window; false when it has none.
bool windowSizeOfProcess(int pid, int* width, int* height);

#pragma once
// Asks a program's top-level X window to close, as a window manager's close
// button does (a WM_DELETE_WINDOW client message), for tests of a normal close.

// True once a window whose _NET_WM_PID is `pid` was found and asked to close.
bool requestWindowClose(int pid);
// Size of that process's top-level window (its largest, if it has several);
// false when it has none.
bool windowSizeOfProcess(int pid, int* width, int* height);
// Red, green and blue of one pixel of that window (x from the left, y from
// the bottom, as GL counts); false when it has none.
bool windowPixelOfProcess(int pid, int x, int y, unsigned char rgb[3]);

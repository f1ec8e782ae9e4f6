#pragma once
// The system's GL driver, window and X libraries (and the audio library) keep
// allocations until the process ends: the leak checker of a sanitized build
// looks at our code only. Every program that opens a GL context returns this
// from its __lsan_default_suppressions.
#define GL_LEAK_SUPPRESSIONS \
    "leak:libGLX_mesa.so\n"  \
    "leak:swrast_dri.so\n"   \
    "leak:libLLVM\n"         \
    "leak:libglfw.so\n"      \
    "leak:libX11.so\n"       \
    "leak:libdrm\n"          \
    "leak:libgallium\n"      \
    "leak:libSDL2\n"        \
    "leak:libdbus\n"

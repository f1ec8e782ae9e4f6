// Leak checking stays on for our code and off for the system's GL, window
// and X libraries, which keep their allocations until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libglfw.so\n"
           "leak:libX11.so\n"
           "leak:libdrm\n"
           "leak:libgallium\n"
           "leak:libSDL2\n";
}

/*
 * Gives the leak sanitizer its default suppressions, taken from GL_LEAK_SUPPRESSIONS.
 */
#include "engine/api/gl_leak_suppressions.h"

extern "C" const char* __lsan_default_suppressions()
{
    return GL_LEAK_SUPPRESSIONS;
}

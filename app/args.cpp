/*
 * Keeps argc and argv as given, without copying, and answers each lookup by scanning them with
 * strcasecmp from argument 1 on. ArgsStore must run first, or every lookup sees no arguments.
 */
#include "app/args.h"

#include <strings.h>

namespace {

int g_argc = 0;
char** g_argv = nullptr;

}  // namespace

void ArgsStore(int argc, char** argv)
{
    g_argc = argc;
    g_argv = argv;
}

bool ArgPresent(const char* name)
{
    for (int i = 1; i < g_argc; ++i) {
        if (strcasecmp(g_argv[i], name) == 0)
            return true;
    }
    return false;
}

int ArgValueIndex(const char* name)
{
    // Stops one short of the end, so the returned index always names an existing argument.
    for (int i = 1; i < g_argc - 1; ++i) {
        if (strcasecmp(g_argv[i], name) == 0)
            return i + 1;
    }
    return 0;
}

std::string ArgValue(const char* name)
{
    int index = ArgValueIndex(name);
    return index == 0 ? std::string() : std::string(g_argv[index]);
}

int ArgCount()
{
    return g_argc;
}

const char* ArgAt(int index)
{
    return index >= 0 && index < g_argc ? g_argv[index] : nullptr;
}

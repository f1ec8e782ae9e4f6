/*
 * Hands out graph ids from a plain counter and unique ids from an atomic counter seeded from the
 * start time.
 */
#include "graph/ids.h"

#include <ctime>

namespace {

int32_t g_nextGraphId = 1;
std::atomic<uint64_t> g_nextUniqueId{uint64_t(std::time(nullptr)) << 10};

}  // namespace

int32_t nextGraphId()
{
    return g_nextGraphId++;
}

int32_t peekGraphId()
{
    return g_nextGraphId;
}

uint64_t nextUniqueId()
{
    return g_nextUniqueId.fetch_add(1);
}

uint64_t peekUniqueId()
{
    return g_nextUniqueId.load();
}

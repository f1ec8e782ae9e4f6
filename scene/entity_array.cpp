/*
 * Routes every entity array allocation through a replaceable function, malloc by default, and logs
 * the requested entry count when it returns null. The array templates later release this storage
 * with std::free.
 */
#include "scene/entity_array.h"

#include "engine/log.h"

#include <cinttypes>

namespace {

void* defaultAllocate(uint64_t bytes)
{
    return std::malloc(size_t(bytes));
}

scenedetail::ArrayAllocator g_allocate = defaultAllocate;

}  // namespace

namespace scenedetail {

void* allocateArrayStorage(uint64_t bytes, int64_t n)
{
    void* storage = g_allocate(bytes);
    if (!storage)
        LOG_ERROR_AT("sceneArrayReserve", "Failed to allocate an entity array of %" PRId64 " entries", n);
    return storage;
}

void setArrayAllocator(ArrayAllocator allocator)
{
    g_allocate = allocator ? allocator : defaultAllocate;
}

}  // namespace scenedetail

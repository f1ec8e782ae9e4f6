#pragma once
// A growable array of entity pointers, as a scene lists its objects and
// lights. It owns its storage only, never the entities. Growth makes room for
// ten more than asked, so appending one at a time reallocates rarely.

#include <cstdint>
#include <cstdlib>
#include <cstring>

template <typename T>
struct EntityArray {
    EntityArray() = default;
    ~EntityArray() { std::free(items); }
    EntityArray(const EntityArray&) = delete;
    EntityArray& operator=(const EntityArray&) = delete;

    T* operator[](uint32_t index) const { return items[index]; }
    T** begin() const { return items; }
    T** end() const { return items + count; }

    uint32_t capacity = 0;
    uint32_t count = 0;
    T** items = nullptr;
};

namespace scenedetail {
// Storage for n entries of `bytes` in total; null after logging when the heap
// has no room.
void* allocateArrayStorage(uint64_t bytes, int64_t n);
// Tests replace the allocation to show a failed growth; null restores malloc.
using ArrayAllocator = void* (*)(uint64_t bytes);
void setArrayAllocator(ArrayAllocator allocator);
}  // namespace scenedetail

// Room for at least n entries: with less, the storage becomes n + 10 entries
// and keeps what it held. False, with an error logged and the array unchanged,
// when the storage cannot be allocated.
template <typename T>
bool sceneArrayReserve(EntityArray<T>& array, int32_t n)
{
    if (int64_t(array.capacity) >= int64_t(n))
        return true;
    const int64_t capacity = int64_t(n) + 10;
    auto** items = static_cast<T**>(scenedetail::allocateArrayStorage(uint64_t(capacity) * sizeof(T*), capacity));
    if (!items)
        return false;
    if (array.count)
        std::memcpy(items, array.items, array.count * sizeof(T*));
    std::free(array.items);
    array.items = items;
    array.capacity = uint32_t(capacity);
    return true;
}

// False (nothing stored) when the array cannot grow.
template <typename T>
bool sceneArrayAppend(EntityArray<T>& array, T* entity)
{
    if (array.count >= uint32_t(INT32_MAX) || !sceneArrayReserve(array, int32_t(array.count + 1)))
        return false;
    array.items[array.count++] = entity;
    return true;
}

// Frees the storage; capacity and count become 0.
template <typename T>
void sceneArrayClear(EntityArray<T>& array)
{
    std::free(array.items);
    array.items = nullptr;
    array.capacity = 0;
    array.count = 0;
}

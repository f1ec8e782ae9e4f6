#pragma once
// MurmurHash3, x64 128-bit variant, as published (little-endian block reads).

#include <cstdint>

// Halves in their published order. A negative length hashes nothing.
void murmurHash3_x64_128Seed(const void* data, int32_t length, uint32_t seed, uint64_t out[2]);
// Seed 0: the SPIR-V cache's file names.
void murmurHash3_x64_128(const void* data, int32_t length, uint64_t out[2]);

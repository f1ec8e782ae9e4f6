#pragma once
// Per-project storage of named, typed resources. The record shapes, lookups
// and listeners arrive with the resources file.

class ResourceManagerStorage {
public:
    ResourceManagerStorage() = default;
    ResourceManagerStorage(const ResourceManagerStorage&) = delete;
    ResourceManagerStorage& operator=(const ResourceManagerStorage&) = delete;
};

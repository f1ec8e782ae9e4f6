#pragma once
// Callbacks that write the project files, run in registration order once per
// project (with that project current) at exit and at every backup.

#include <functional>
#include <vector>

using ShutdownCallback = std::function<void()>;

extern std::vector<ShutdownCallback> ShutdownCallbacks;
void RegisterShutdownCallback(ShutdownCallback callback);
// For each project of ProjectList in order: make it current, run every callback.
void RunShutdownCallbacks();

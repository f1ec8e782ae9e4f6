#pragma once
// Benchmarks run on a copy of the source tree's "assets/" in a fresh
// temporary folder, so that what they write (shader caches, saved files)
// never lands in the checkout.

#include <string>

// The copy's path, ending with "/": made on the first call (without the
// caches the program makes for itself) and removed when the process exits.
// Ends the process with a message when the copy cannot be made.
const std::string& benchAssetsCopy();

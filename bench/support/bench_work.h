#pragma once
// Benchmarks work in a fresh temporary folder: the process log ("app_log.txt"
// in the working folder) and whatever else they write land there, never in
// the checkout, and the assets they read are a copy of the source tree's.

#include <string>

// The folder, ending with "/": made and entered as the working folder on the
// first call, which has to come before the first log line; removed with its
// contents when the process exits. Ends the process with a message when it
// cannot be made.
const std::string& benchWorkFolder();

// A copy of the source tree's "assets/" in the work folder (without the caches
// the program makes for itself), ending with "/"; made on the first call.
const std::string& benchAssetsCopy();

#pragma once
// The repository's assets folder, copied: tests and tools read and write a
// copy, never the checkout.

#include "support/temp_dir.h"

#include <filesystem>
#include <string>

// The repository's assets folder (or `source`) copied into `folder` +
// "assets/", all but the music (large, and made at set-up) and what a run of
// the program leaves in the checkout (its caches and "materials.json");
// answers the copy's path.
inline std::string copyBundledAssets(const std::string& folder, const std::string& source = DEMOTOOL_SOURCE_DIR "/assets")
{
    namespace fs = std::filesystem;
    const std::string assets = folder + "assets/";
    fs::create_directories(assets);
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        if (name != "music" && name != "shaders_cache_ogl" && name != "envmaps_cache" && name != "materials.json")
            fs::copy(entry.path(), assets + name, fs::copy_options::recursive);
    }
    return assets;
}

// One copy of the repository's assets for the whole test process, removed
// when it ends; its path ends with "/".
inline const std::string& bundledAssetsCopy()
{
    static const TempDir folder;
    static const std::string assets = copyBundledAssets(folder.path());
    return assets;
}

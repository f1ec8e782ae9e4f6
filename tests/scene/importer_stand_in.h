#pragma once
// A stand-in for the model importer: a shell script whose n-th answer is the
// file "answer<n>" of its folder (files written over while an earlier answer
// is still read would mix them). What the tests choose to answer tests the
// program's side of the importer.

#include "scene/model_importer.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

// The script's path; `after` runs after each answer (e.g. "exit 0; ").
inline std::string writeCountingImporter(const TempDir& dir, const std::string& after = "")
{
    const std::string path =
        dir.write("counting_importer", "#!/bin/sh\nn=0\nwhile [ \"$(dd bs=1 count=1 status=none)\" = I ]; do "
                                       "n=$((n + 1)); cat " + dir.path() + "answer$n >&0; " + after + "done\n");
    chmod(path.c_str(), 0755);
    return path;
}

inline void writeImporterAnswer(const TempDir& dir, int n, uint32_t code, const std::string& result = "")
{
    ImporterAnswerHeader header{};
    std::memcpy(header.magic, kImporterAnswerMagic, 4);
    header.code = code;
    header.resultBytes = result.size();
    dir.write("answer" + std::to_string(n), std::string(reinterpret_cast<const char*>(&header), sizeof header) + result);
}

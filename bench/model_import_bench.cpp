// The cost of running the model library in its own process, per import.
//
// For OBJ files of about 100, 20,000 and 200,000 triangles, a binary PLY of
// 200,000 and glTF files of 20,000 and 200,000 (a buffer file beside each),
// in turns (in-process, isolated, in-process, ...; median of
// each):
// - in-process: the model library's import of the file's bytes with the
//   program's flags in this process, as the program did before (processor time);
// - isolated: entLoadLWO through the running importer process: processor
//   time of this process and of the importer together, and the wall time; it
//   also builds the object, which the in-process figure leaves out.
// The figure to keep small is the isolated import's extra processor time
// against the in-process import. Then the cost of an importer's start, paid
// by the first import and after a failed one: the small file imported with
// no importer running, the importer's whole processor time included.

#include "engine/data.h"
#include "engine/log.h"
#include "scene/geometry.h"
#include "scene/model_import.h"
#include "scene/model_importer.h"
#include "scene/object.h"

#include "gltf_writer.h"

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 9;
constexpr unsigned kImportFlags = 0x1A0081C;
constexpr int kRemovedComponents = 816;

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor time of the running importer; 0 when none runs.
double importerSeconds()
{
    clockid_t clock;
    timespec t{};
    if (modelImporterProcessId() == 0 || clock_getcpuclockid(modelImporterProcessId(), &clock) != 0 ||
        clock_gettime(clock, &t) != 0)
        return 0.0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A grid of about `triangles` triangles with normals.
std::string objGrid(int triangles)
{
    const int side = std::max(1, int(std::sqrt(triangles / 2.0)));
    std::string text;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            text += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * y) % 7) + "\n";
    text += "vn 0 0 1\n";
    const int row = side + 1;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int a = y * row + x + 1;
            text += "f " + std::to_string(a) + "//1 " + std::to_string(a + 1) + "//1 " + std::to_string(a + row) +
                    "//1\n";
            text += "f " + std::to_string(a + 1) + "//1 " + std::to_string(a + row + 1) + "//1 " +
                    std::to_string(a + row) + "//1\n";
        }
    }
    return text;
}

std::string plyGrid(int triangles)
{
    const int side = std::max(1, int(std::sqrt(triangles / 2.0)));
    const int row = side + 1;
    std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(row * row) +
                      "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                      std::to_string(2 * side * side) + "\nproperty list uchar int vertex_indices\nend_header\n";
    auto put = [&out](const auto& value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            for (float v : {float(x), float(y), float((x * y) % 7)})
                put(v);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int a = y * row + x;
            const std::array<std::array<int, 3>, 2> pair = {{{a, a + 1, a + row}, {a + 1, a + row + 1, a + row}}};
            for (const std::array<int, 3>& t : pair) {
                put(uint8_t(3));
                for (int i : t)
                    put(int32_t(i));
            }
        }
    }
    return out;
}

double importInProcess(const std::string& bytes)
{
    const double start = processSeconds();
    aiPropertyStore* properties = aiCreatePropertyStore();
    aiSetImportPropertyInteger(properties, AI_CONFIG_PP_RVC_FLAGS, kRemovedComponents);
    const aiScene* scene =
        aiImportFileFromMemoryWithProperties(bytes.data(), unsigned(bytes.size()), kImportFlags, nullptr, properties);
    aiReleasePropertyStore(properties);
    if (!scene)
        std::fprintf(stderr, "the model library read no scene\n");
    aiReleaseImport(scene);
    return processSeconds() - start;
}

struct Isolated {
    double program = 0.0;
    double importer = 0.0;
    double wall = 0.0;
};

Isolated importIsolated(const std::string& name)
{
    const double start = processSeconds();
    const double importer = importerSeconds();
    const double wall = wallSeconds();
    std::unique_ptr<Object> object(entLoadLWO(name.c_str()));
    Isolated cost;
    cost.wall = wallSeconds() - wall;
    cost.program = processSeconds() - start;
    cost.importer = importerSeconds() - importer;
    if (!object)
        std::fprintf(stderr, "%s was not imported\n", name.c_str());
    else
        GeometryPtr geometry(object->geometry);
    return cost;
}

}  // namespace

int main()
{
    const std::string folder = std::filesystem::temp_directory_path().string() + "/model_import_bench_" +
                               std::to_string(getpid()) + "/";
    std::filesystem::create_directories(folder);
    if (chdir(folder.c_str()) != 0)
        return 1;
    logSetConsole(false);
    dataSetBasePath(folder);
    struct File {
        std::string name;
        std::string bytes;
        std::string beside;  // a file the model names, written beside it
        std::string besideBytes;
    };
    const auto gltf = [](const std::string& name, int triangles) {
        const gltfw::Writer grid = gltfw::gridScene(triangles);
        return File{name + ".gltf", grid.gltfExternal(name + ".bin"), name + ".bin",
                    std::string(grid.bin.begin(), grid.bin.end())};
    };
    const File files[] = {{"small.obj", objGrid(100), "", ""},
                          {"medium.obj", objGrid(20000), "", ""},
                          {"large.obj", objGrid(200000), "", ""},
                          {"large.ply", plyGrid(200000), "", ""},
                          gltf("medium", 20000),
                          gltf("large", 200000)};
    std::printf("model import, median of %d turns (processor ms; isolated = this process + the importer)\n", kRounds);
    std::printf("%-12s %10s %9s %9s %9s %9s %7s %9s\n", "file", "in-process", "program", "importer", "isolated",
                "extra", "ratio", "wall");
    for (const File& file : files) {
        std::ofstream(folder + file.name, std::ios::binary) << file.bytes;
        if (!file.beside.empty())
            std::ofstream(folder + file.beside, std::ios::binary) << file.besideBytes;
        std::vector<double> inProcess, program, importer, isolated, wall;
        for (int round = 0; round < kRounds; ++round) {
            inProcess.push_back(importInProcess(file.bytes));
            const Isolated cost = importIsolated(file.name);
            program.push_back(cost.program);
            importer.push_back(cost.importer);
            isolated.push_back(cost.program + cost.importer);
            wall.push_back(cost.wall);
        }
        const double a = median(inProcess) * 1000.0;
        const double b = median(isolated) * 1000.0;
        std::printf("%-12s %10.2f %9.2f %9.2f %9.2f %9.2f %6.2fx %9.2f\n", file.name.c_str(), a,
                    median(program) * 1000.0, median(importer) * 1000.0, b, b - a, b / a, median(wall) * 1000.0);
    }
    std::vector<double> starts, startWalls;
    for (int round = 0; round < kRounds; ++round) {
        modelImporterStop();
        const Isolated cost = importIsolated(files[0].name);
        starts.push_back(cost.program + cost.importer);
        startWalls.push_back(cost.wall);
    }
    std::printf("%s with no importer running: %.2f ms processor, %.2f ms wall\n", files[0].name.c_str(),
                median(starts) * 1000.0, median(startWalls) * 1000.0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

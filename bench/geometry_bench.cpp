// Procedural geometry: the builders at the sizes renderers use, and the
// normal computation over up to a million triangles. Each family is also run
// at several sizes with a per-vertex (or per-triangle) fit, which should come
// out linear ("Complexity: O(N)").

#include "engine/log.h"
#include "scene/geometry.h"
#include "scene/primitives.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

void Icosphere(benchmark::State& state)
{
    const int32_t subdivisions = int32_t(state.range(0));
    int64_t points = 0;
    for (auto _ : state) {
        MeshData mesh = geomIcosphereMesh(subdivisions);
        GeometryPtr sphere(geomFromMeshData(mesh));
        points = mesh.pointCount;
        benchmark::DoNotOptimize(sphere.get());
    }
    state.SetComplexityN(points);
}
BENCHMARK(Icosphere)->DenseRange(3, 5)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void Cube(benchmark::State& state)
{
    int64_t vertices = 0;
    for (auto _ : state) {
        GeometryPtr cube(geomCreateCube(1.0f, int32_t(state.range(0))));
        vertices = cube->vertexCount;
        benchmark::DoNotOptimize(cube.get());
    }
    state.SetComplexityN(vertices);
}
BENCHMARK(Cube)->RangeMultiplier(2)->Range(16, 128)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void CubeSplitFaces(benchmark::State& state)
{
    for (auto _ : state) {
        GeometryPtr cube(geomCreateCubeSplitFaces(1.0f, int32_t(state.range(0))));
        benchmark::DoNotOptimize(cube.get());
    }
}
BENCHMARK(CubeSplitFaces)->Arg(64)->Unit(benchmark::kMillisecond);

void Torus(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        GeometryPtr torus(geomCreateTorus(1.0f, 0.25f, n, n));
        benchmark::DoNotOptimize(torus.get());
    }
    state.SetComplexityN(int64_t(n + 1) * (n + 1));
}
BENCHMARK(Torus)->RangeMultiplier(2)->Range(64, 512)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// A plane of 2 n^2 triangles: n = 708 gives 1,002,528.
void ComputeNormals(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    GeometryPtr plane(geomCreatePlane(1.0f, n, false, false));
    for (auto _ : state)
        geomComputeNormals(plane.get());
    state.SetComplexityN(int64_t(plane->slots[0]->triangleCount));
    state.counters["triangles"] = double(plane->slots[0]->triangleCount);
}
BENCHMARK(ComputeNormals)->Arg(177)->Arg(354)->Arg(708)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv)
{
    logSetConsole(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

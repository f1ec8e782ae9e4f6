// The scene's per-frame transform pass (sceneUpdateTransforms) over 1,000,
// 10,000 and 100,000 objects with 100 lights and one camera. Prints the time
// per entity ("per_entity"); the target is under 50 ns, linear in size.
//
// Objects are rotated and scaled; every fifth has a pivot and every fiftieth
// looks at a light, so both the plain path and the look-at path are measured.
// Lights are spot, directional and point lights, half of them shadow-casting.

#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene/scene.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kLights = 100;

struct BenchScene {
    explicit BenchScene(int objectCount)
    {
        scene.reset(sceneCreate());
        for (int i = 0; i < kLights; ++i) {
            const bool shadow = i % 2 == 0;
            Light* light = i % 3 == 0   ? entCreateLightSpot(45.0f, shadow, 1024, 1024)
                           : i % 3 == 1 ? entCreateLightDirectional(20.0f, 20.0f, shadow, 1024, 1024)
                                        : entCreateLightPoint(50.0f, false, 1024, 1024);
            light->position = {float(i), 10.0f, float(-i)};
            light->rotation = {45.0f, float(i * 3), 0.0f};
            lights.emplace_back(light);
            sceneArrayAppend(scene->lights, light);
        }
        for (int i = 0; i < objectCount; ++i) {
            auto& object = objects.emplace_back(std::make_unique<Object>());
            object->position = {float(i % 100), float(i / 100), 0.0f};
            object->rotation = {float(i % 360), float((i * 7) % 360), float((i * 13) % 360)};
            object->scale = {1.0f, 2.0f, 1.0f};
            if (i % 5 == 0)
                object->pivot = {0.5f, 0.0f, 0.0f};
            if (i % 50 == 0) {
                object->lookAtMode = LookAtMode::Entity;
                object->lookAtTarget = lights[size_t(i / 50 % kLights)].get();
            }
            sceneArrayAppend(scene->objects, object.get());
        }
        camera.reset(entCreateDefaultCamera(90.0f));
        camera->aspect = 16.0f / 9.0f;
        camera->position = {0.0f, 5.0f, -20.0f};
        scene->cameras.push_back(camera.get());
        scene->currentCamera = camera.get();
    }

    std::unique_ptr<Scene> scene;
    std::vector<std::unique_ptr<Object>> objects;
    std::vector<std::unique_ptr<Light>> lights;
    std::unique_ptr<Camera> camera;
};

void BM_SceneUpdateTransforms(benchmark::State& state)
{
    const int count = int(state.range(0));
    BenchScene bench(count);
    for (auto _ : state) {
        sceneUpdateTransforms(*bench.scene);
        benchmark::DoNotOptimize(bench.objects.back()->world.m);
    }
    state.counters["entities"] = double(count + kLights + 1);
    state.counters["per_entity"] = benchmark::Counter(double(count + kLights + 1),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_SceneUpdateTransforms)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

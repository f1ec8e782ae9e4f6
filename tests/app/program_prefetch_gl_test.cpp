// A project's programs made ahead of its start from the program cache, as
// the player's frames do it, and its list of programs kept for later runs.

#include "app/program_prefetch.h"

#include "app/compositor.h"
#include "app/sequence.h"
#include "engine/api/framebuffer.h"
#include "engine/api/gpu_memory.h"
#include "engine/api/texture.h"
#include "engine/program_cache.h"
#include "engine/shader.h"
#include "engine/spirv_cache.h"
#include "graph/component.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "renderer/raytrace_shared.h"
#include "renderer/raytracer.h"

#include "engine/shader_gl_support.h"
#include "layer_reader.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kPrograms = 3;

// A component of the type the ray tracer registers under, with nothing else.
class TypedComponent : public EngineComponent {
public:
    explicit TypedComponent(int32_t typeId) : EngineComponent(typeId, "typed") {}
    CvarTreeNode* GetParameterTree() override { return nullptr; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
};
constexpr int32_t kRaytracerType = 4;

class ProgramPrefetchGLTest : public ShaderGLTest {
protected:
    void SetUp() override
    {
        ShaderGLTest::SetUp();
        programCacheSetEnabled(true);
        write("shaders/full.vsh", kFullScreenVertex);
        for (int i = 0; i < kPrograms; ++i) {
            write(fmt::format("shaders/p{0}.fsh", i),
                  fmt::format("#version 460\nout vec4 c;\nvoid main() {{ c = vec4({0}.0 / 4.0, 0.0, 1.0, 1.0); }}\n",
                              i + 1));
        }
    }

    void TearDown() override
    {
        ProgramPrefetchPlan({});
        programCacheDropPrepared();
        programCacheSetEnabled(false);
        ShaderGLTest::TearDown();
    }

    // The project's programs built, drawn (each its own red) and released;
    // the number of stages compiled.
    int buildAll(LogCapture& log)
    {
        log.clear();
        for (int i = 0; i < kPrograms; ++i) {
            ShaderProgram* program = shaderBuildProgramVsFs("shaders/full.vsh", fmt::format("shaders/p{0}.fsh", i), {});
            EXPECT_EQ(draw(program) & 0xffu, uint32_t((i + 1) * 255 + 2) / 4) << i;
            shaderProgramRelease(program);
        }
        return log.count("Compiling shader");
    }

    std::string list(const Project& project)
    {
        std::ifstream in(spirvCacheFolder() + "/" + ProgramUsesFileName(project.name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Projects live as long as the program; the prefetch knows them by address.
    Project* m_project = CreateProject("later");
};

}  // namespace

// A first run notes the project's programs in its list; a later run makes
// them once the project's start is near, at least one a frame, and its first
// frame then compiles nothing.
TEST_F(ProgramPrefetchGLTest, AProjectsProgramsAreMadeAheadOfItsStartAndTakenByItsFirstFrame)
{
    const Project* project = m_project;
    LogCapture log;
    const size_t firstUse = programCacheUses().size();
    EXPECT_EQ(buildAll(log), 2 * kPrograms);
    ProgramPrefetchNoteUses(project, firstUse);
    const std::vector<std::string> used(programCacheUses().begin() + std::ptrdiff_t(firstUse),
                                        programCacheUses().end());
    ASSERT_EQ(used.size(), size_t(kPrograms));
    EXPECT_EQ(ProgramUsesParse(list(*project), "later"), used);

    // The next run, with the project starting at 20 s.
    ProgramPrefetchPlan({{project, 20.0f}});
    EXPECT_EQ(ProgramPrefetchPending(project), size_t(kPrograms));
    ProgramPrefetchFrame(20.0f - kProgramPrefetchLeadSeconds - 0.5f);
    EXPECT_EQ(programCachePreparedCount(), 0u) << "not due yet";
    for (int frame = 0; frame < kPrograms && ProgramPrefetchPending(project) > 0; ++frame) {
        const size_t pending = ProgramPrefetchPending(project);
        ProgramPrefetchFrame(20.0f - kProgramPrefetchLeadSeconds + 0.5f);
        EXPECT_LT(ProgramPrefetchPending(project), pending);
    }
    EXPECT_EQ(programCachePreparedCount(), size_t(kPrograms));
    EXPECT_EQ(buildAll(log), 0) << log.dump();
    EXPECT_EQ(programCachePreparedCount(), 0u);
}

// A project that has begun gets nothing more made, and once every planned
// project has begun what no build took is dropped.
TEST_F(ProgramPrefetchGLTest, NothingIsMadeForAProjectThatBegunAndLeftoversAreDropped)
{
    const Project* project = m_project;
    LogCapture log;
    const size_t firstUse = programCacheUses().size();
    buildAll(log);
    ProgramPrefetchNoteUses(project, firstUse);

    const Project* other = CreateProject("other");
    ProgramPrefetchPlan({{project, 20.0f}, {other, 21.0f}});
    ProgramPrefetchNoteUses(project, programCacheUses().size());
    EXPECT_EQ(ProgramPrefetchPending(project), 0u);
    ProgramPrefetchFrame(19.0f);
    EXPECT_EQ(programCachePreparedCount(), 0u);

    ProgramPrefetchPlan({{project, 20.0f}, {other, 21.0f}});
    ProgramPrefetchFrame(19.0f);
    ASSERT_GT(programCachePreparedCount(), 0u);
    ProgramPrefetchNoteUses(project, programCacheUses().size());
    ProgramPrefetchFrame(20.5f);
    EXPECT_GT(programCachePreparedCount(), 0u) << "the other project has not begun";
    ProgramPrefetchNoteUses(other, programCacheUses().size());
    ProgramPrefetchFrame(21.5f);
    EXPECT_EQ(programCachePreparedCount(), 0u);
}

// The list follows what a run built: a program it did not hold before is
// added (the list is written again), the same builds again change nothing.
TEST_F(ProgramPrefetchGLTest, TheListIsWrittenWhenTheProjectBuildsAProgramItDidNotHold)
{
    const Project* project = m_project;
    LogCapture log;
    size_t firstUse = programCacheUses().size();
    buildAll(log);
    ProgramPrefetchNoteUses(project, firstUse);
    const std::string before = list(*project);

    write("shaders/p3.fsh", "#version 460\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    firstUse = programCacheUses().size();
    shaderProgramRelease(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/p3.fsh", {}));
    buildAll(log);
    ProgramPrefetchNoteUses(project, firstUse);
    const std::vector<std::string> after = ProgramUsesParse(list(*project), "later");
    ASSERT_EQ(after.size(), size_t(kPrograms + 1));
    EXPECT_EQ(after.back(), programCacheUses()[firstUse]);

    std::remove((spirvCacheFolder() + "/" + ProgramUsesFileName(project->name)).c_str());
    firstUse = programCacheUses().size();
    buildAll(log);
    ProgramPrefetchNoteUses(project, firstUse);
    EXPECT_EQ(list(*project), "") << "nothing new: not written";
}

// The shared ray-tracing storage (hundreds of megabytes, whose first touches
// stall a frame) is made ahead of the start of the first project that will
// transform into it, a piece each frame, and charged to that project; a
// project without a ray tracer or a voxelizer has none made.
TEST_F(ProgramPrefetchGLTest, TheSharedStorageIsMadeAPieceAFrameAheadOfTheFirstProjectThatUsesIt)
{
    Project* plain = CreateProject("plain");
    Project* tracing = m_project;
    TypedComponent tracer(kRaytracerType);
    tracing->components->push_back(&tracer);
    // A frame of the plain project under one that reads its layer, so that
    // there are two layers' G-buffer sets.
    Project* reader = CreateProject("reader");
    reader->components->push_back(new NamesResource("layer/plain/color"));
    {
        ScopedAssetsBase assets(DEMOTOOL_SOURCE_DIR "/assets/");
        const std::vector<Project*> saved = ProjectList;
        ProjectList = {plain, reader};
        Sequence* sequence = EnsureGlobalSequence();
        sequence->FindOrAddProjectItem(plain).ranges = {{0, 100}};
        sequence->FindOrAddProjectItem(reader).ranges = {{0, 100}};
        sequence->export_time_to_global = 1;
        CompositeProjectLayers({}, 0.5f);
        ProjectList = saved;
        GFXAPI::fbCurrent = nullptr;
        GFXAPI::setcurrent(nullptr);
    }
    delete reader->components->back();
    reader->components->clear();
    ASSERT_GE(LayerGBufferSets().size(), 2u);
    for (const GBufferSet* set : LayerGBufferSets()) {
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->raytraceTexture[0], nullptr);
    }
    const auto images = [](const Project* project) {
        const GFXAPI::GpuMemoryTally tally = GFXAPI::gpuMemoryOf(project);
        return tally.bytes[GFXAPI::GpuMemoryTextures] + tally.bytes[GFXAPI::GpuMemoryTargets];
    };
    // What the plain project's frame made stays all it holds.
    const uint64_t plainBuffers = GFXAPI::gpuMemoryOf(plain).bytes[GFXAPI::GpuMemoryBuffers];
    const uint64_t plainImages = images(plain);

    ProgramPrefetchPlan({{plain, 10.0f}, {tracing, 30.0f}});
    for (float seconds : {9.0f, 10.5f, 30.0f - kProgramPrefetchLeadSeconds - 0.5f})
        ProgramPrefetchFrame(seconds);
    const RaytraceSharedState* shared = raytraceSharedStateIfMade();
    EXPECT_TRUE(!shared || shared->storageStepsDone == 0) << "nothing due needs it";

    const float due = 30.0f - kProgramPrefetchLeadSeconds + 0.5f;
    for (uint32_t frame = 1; frame < kRaytraceStorageSteps; ++frame) {
        ProgramPrefetchFrame(due);
        shared = raytraceSharedStateIfMade();
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->storageStepsDone, frame);
        EXPECT_FALSE(raytraceSharedStorageMade(*shared)) << "a part is no storage";
    }
    ProgramPrefetchFrame(due);
    EXPECT_TRUE(raytraceSharedStorageMade(*shared));
    EXPECT_NE(shared->faceListTails, nullptr);
    EXPECT_GE(GFXAPI::gpuMemoryOf(tracing).bytes[GFXAPI::GpuMemoryBuffers],
              shared->sizes.vertices + shared->sizes.voxelColors + shared->sizes.faceLists);
    EXPECT_EQ(GFXAPI::gpuMemoryOf(plain).bytes[GFXAPI::GpuMemoryBuffers], plainBuffers);

    // Then the tracer's full-size targets, in the next frame and charged to
    // the same project.
    EXPECT_EQ(raytraceFresnelTexture(), nullptr) << "made before the storage was whole";
    const uint64_t imagesBefore = images(tracing);
    ProgramPrefetchFrame(due);
    ASSERT_NE(raytraceFresnelTexture(), nullptr);
    ASSERT_NE(raytracePrimitiveIdTexture(), nullptr);
    EXPECT_EQ(raytracePrimitiveIdTexture()->name, "typed:PrimitiveIDTagMask");
    EXPECT_GE(images(tracing) - imagesBefore, uint64_t(GFXAPI::kRenderWidth) * GFXAPI::kRenderHeight * 16u);
    // Then each layer's ray-trace pair, a set a frame.
    const std::vector<GBufferSet*>& sets = LayerGBufferSets();
    for (size_t k = 0; k < sets.size(); ++k) {
        ProgramPrefetchFrame(due);
        EXPECT_NE(sets[k]->raytraceTexture[0], nullptr) << k;
        EXPECT_NE(sets[k]->raytraceTexture[1], nullptr) << k;
        if (k + 1 < sets.size()) {
            EXPECT_EQ(sets[k + 1]->raytraceTexture[0], nullptr) << "one set a frame";
        }
    }
    const uint64_t imagesMade = images(tracing);
    ProgramPrefetchFrame(due);
    EXPECT_EQ(images(tracing), imagesMade) << "nothing more once every set has its pair";
    EXPECT_EQ(images(plain), plainImages);
    EXPECT_EQ(gl::glGetError(), gl::GL_NO_ERROR);

    tracing->components->pop_back();
}

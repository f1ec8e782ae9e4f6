#include "components/particles/particle_node.h"

#include "engine/api/buffer.h"
#include "engine/shader.h"
#include "particle_gl_fixture.h"
#include "renderer/instance_buffers.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A component whose objects a geometry emitter emits from.
class ObjectSource : public PayloadSource {
public:
    ObjectSource() : PayloadSource("objects") {}
    std::vector<int32_t> GetObjectIds() override { return {4, 5}; }
};

class ParticleEmittersGLTest : public ParticleGLTest {
protected:
    particlecontainerfx* pool(float capacity)
    {
        particlecontainerfx* container = makeContainer();
        setCapacity(container, capacity);
        return container;
    }
    ParticleNodeComponent* node(int32_t typeId, const std::string& name)
    {
        auto* made = static_cast<ParticleNodeComponent*>(make(typeId, name));
        made->OnConfigurationLoaded();
        return made;
    }
    void frame(particlecontainerfx* container, ParticleNodeComponent* emitter, float delta = 0.1f)
    {
        RenderList list;
        const Timestep timestep{1.0f, delta, 0};
        emitter->Update(list, timestep);
        container->Update(list, timestep);
        container->UpdateForRendering();
    }
    static int32_t pending(const ParticleNodeComponent* emitter, size_t offset)
    {
        int32_t value = 0;
        std::memcpy(&value, emitter->BlockBytes() + offset, sizeof value);
        return value;
    }
};

}  // namespace

TEST_F(ParticleEmittersGLTest, GeometryEmitterRunsAndEmitsNothingWithoutSharedGeometry)
{
    particlecontainerfx* container = pool(256.0f);
    ParticleNodeComponent* emitter = node(13, "surface");
    link(container, "modifier", emitter, "modifier");
    container->OnConfigurationLoaded();

    frame(container, emitter);
    EXPECT_EQ(pending(emitter, 84), 0);  // no "fx_ent" link: nothing asked for

    ObjectSource* objects = project.adopt(new ObjectSource);
    objects->offer(PinType::Object, nullptr);
    link(emitter, "fx_ent", objects, "out");
    for (int i = 0; i < 3; ++i)
        frame(container, emitter);
    EXPECT_EQ(pending(emitter, 84), 5);  // 50 a second for 0.1 s
    EXPECT_EQ(pending(emitter, 88), 4);
    EXPECT_EQ(pending(emitter, 92), 2);
    ASSERT_NE(container->LifecycleProgram(), nullptr);
    EXPECT_EQ(container->LifecycleProgram()->error, 0);
    EXPECT_EQ(container->DispatchCount(), 4u);
    EXPECT_EQ(aliveCount(container), 0);
}

TEST_F(ParticleEmittersGLTest, InstancesEmitterEmitsAtTheInstancesAndNotWithoutAny)
{
    particlecontainerfx* container = pool(256.0f);
    ParticleNodeComponent* emitter = node(14, "instances");
    link(container, "modifier", emitter, "modifier");
    container->OnConfigurationLoaded();

    InstanceBuffers* set = instanceBuffersCreate(2);
    // Two instances: translations (3, 0, 0) and (0, 0, -7).
    const float rows[24] = {1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -7};
    gl::glNamedBufferSubData(set->transforms->glName, 0, sizeof rows, rows);
    InstanceOutput output;
    output.instances = set;
    const int32_t inst = project.source("generator")->offer(PinType::Instances, &output);
    LinkProject::link(emitter->FindInput("inst"), inst);

    // No instance in the set: the snippet's choice must not divide by zero.
    instanceBuffersUploadParams(set, 0);
    frame(container, emitter);
    EXPECT_EQ(pending(emitter, 56), 50);
    EXPECT_EQ(aliveCount(container), 0);

    instanceBuffersUploadParams(set, 2);
    frame(container, emitter);
    EXPECT_EQ(aliveCount(container), 50);
    const std::vector<float> p = positions(container);
    const std::vector<float> s = states(container);
    for (size_t i = 0; i < 256; ++i) {
        if (s[i * 4 + 1] <= 0.0f)
            continue;
        const bool first = p[i * 4] == 3.0f && p[i * 4 + 2] == 0.0f;
        const bool second = p[i * 4] == 0.0f && p[i * 4 + 2] == -7.0f;
        EXPECT_TRUE(first || second) << i << ": " << p[i * 4] << " " << p[i * 4 + 2];
    }

    // Two emitters in one frame read consecutive counter values.
    ParticleNodeComponent* other = node(14, "other");
    RenderList list;
    emitter->Update(list, Timestep{});
    other->Update(list, Timestep{});
    float seeds[2];
    std::memcpy(&seeds[0], emitter->BlockBytes() + 52, 4);
    std::memcpy(&seeds[1], other->BlockBytes() + 52, 4);
    EXPECT_EQ(seeds[1] - seeds[0], 1.0f);
    instanceBuffersDestroy(set);
}

#pragma once
// Particle components in a current test project on a real GL context, with
// the renderer's targets and programs of the deferred tests, and read-backs of
// a container's pool.

#include "../../renderer/deferred_fixture.h"
#include "../../renderer/link_fixtures.h"
#include "components/particles/particle_components.h"
#include "components/particles/particlecontainerfx.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/render_list.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <string>
#include <vector>

class ParticleGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        particleComponentsRegister();
    }

    EngineComponent* make(int32_t typeId, const std::string& name)
    {
        return project.adopt(ComponentTypeTable[typeId].factory(name));
    }
    particlecontainerfx* makeContainer(const std::string& name = "pool")
    {
        return static_cast<particlecontainerfx*>(make(11, name));
    }
    static Cvar* parameter(EngineComponent* component, const std::string& name)
    {
        Cvar* cvar = CvarTreeNode::FindCvar(name, component->GetParameterTree());
        EXPECT_NE(cvar, nullptr) << name;
        return cvar;
    }
    static int32_t outputId(EngineComponent* component, const std::string& name)
    {
        for (OutputPin* pin : component->outputs)
            if (pin->name == name)
                return pin->id;
        ADD_FAILURE() << "no output " << name;
        return -1;
    }
    // Links as the node editor does, and tells the consumer.
    static void link(EngineComponent* consumer, const char* input, EngineComponent* source, const char* output)
    {
        InputPin* pin = consumer->FindInput(input);
        LinkProject::link(pin, outputId(source, output));
        consumer->OnInputConnected(pin->id);
    }
    static void setCapacity(particlecontainerfx* container, float count)
    {
        Cvar* maxParticles = parameter(container, "max particles");
        maxParticles->value[0] = count;
        container->OnParameterChanged(maxParticles);
    }
    // One drawn frame of the container alone.
    static void step(particlecontainerfx* container, float delta)
    {
        RenderList list;
        container->Update(list, Timestep{1.0f, delta, 0});
        container->UpdateForRendering();
    }

    // (position, size) and (age, lifetime, colour code, seed) of every slot.
    static std::vector<float> readBuffer(const GFXAPI::Buffer* buffer, uint64_t floats)
    {
        std::vector<float> values(floats);
        gl::glGetNamedBufferSubData(buffer->glName, 0, gl::GLsizeiptr(floats * 4), values.data());
        return values;
    }
    static std::vector<float> states(const particlecontainerfx* container)
    {
        return readBuffer(container->Buffers().states, particleBufferSlots(container->Buffers().capacity) * 4);
    }
    static std::vector<float> positions(const particlecontainerfx* container)
    {
        return readBuffer(container->Buffers().positions, particleBufferSlots(container->Buffers().capacity) * 4);
    }
    static int aliveCount(const particlecontainerfx* container)
    {
        const std::vector<float> s = states(container);
        int alive = 0;
        for (size_t i = 0; i < size_t(container->Buffers().capacity); ++i)
            alive += s[i * 4 + 1] > 0.0f ? 1 : 0;
        return alive;
    }

    LinkProject project;
};

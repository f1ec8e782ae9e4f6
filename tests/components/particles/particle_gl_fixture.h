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

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

// The box of pixels whose centres a set of projected corners encloses.
struct PixelBox {
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    void add(double x, double y)
    {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
};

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
    static void setColour(EngineComponent* component, const std::string& name, const Vec3& rgb)
    {
        Cvar* colour = parameter(component, name);
        colour->value[0] = rgb.x;
        colour->value[1] = rgb.y;
        colour->value[2] = rgb.z;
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

    // A camera off the origin, pitched, turned and rolled.
    static Camera turnedCamera()
    {
        Camera camera;
        camera.fov = 50.0f;
        camera.nearPlane = 0.5f;
        camera.farPlane = 100.0f;
        camera.aspect = float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight);
        camera.position = {0.7f, 1.2f, -1.5f};
        camera.rotation = {10.0f, 15.0f, 5.0f};
        entSetupTransformation(camera);
        Matrix::RigidInverse(camera.world, camera.view);
        return camera;
    }

    // Where a world point lands on the render-size picture: projection x
    // view applied here, then the viewport.
    static std::array<double, 2> pixelOf(const Camera& camera, const Vec3& p)
    {
        const double world[4] = {p.x, p.y, p.z, 1.0};
        double eye[4] = {}, clip[4] = {};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                eye[r] += camera.view.m[4 * r + c] * world[c];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                clip[r] += camera.projection.m[4 * r + c] * eye[c];
        return {(clip[0] / clip[3] * 0.5 + 0.5) * GFXAPI::kRenderWidth,
                (clip[1] / clip[3] * 0.5 + 0.5) * GFXAPI::kRenderHeight};
    }

    LinkProject project;
};

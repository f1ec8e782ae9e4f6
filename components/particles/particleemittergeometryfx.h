#pragma once
// "ParticleEmitterGeometry": brings particles to life on the surfaces of the
// objects its "fx_ent" source lists, read from the frame's shared transformed
// geometry; optionally only inside a falloff region. While that geometry is
// not there, it emits nothing.

#include "components/particles/particle_node.h"

class particleemittergeometryfx : public ParticleNodeComponent {
public:
    static EngineComponent* create(const std::string& name);

    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void WriteBlock(const Timestep& timestep) override;

    // The component its "fx_ent" link names, or null.
    EngineComponent* Source() const;
    // Rewrites the surfaces to emit from with the source's numbers of this
    // frame: the container calls it right before its lifecycle runs, after
    // the source's Geometry pass has submitted them (at `Update` they are
    // the previous frame's, or none in the first frame of a source). The
    // frame's pending count goes out with the first surfaces found.
    void RefreshSurfaces();

private:
    explicit particleemittergeometryfx(const std::string& name);

    Cvar m_areaConstrained;
    Cvar m_position;
    Cvar m_radius;
    Cvar m_falloff;
    Cvar m_inverseFalloff;
    Cvar m_emissionRate;
    Cvar m_lifetime;
    Cvar m_lifetimeRandomness;
    Cvar m_color;
    Cvar m_seed;
    Cvar m_surfaceDistance;
    InputPin* m_entityInput = nullptr;
    // The emission fraction left after this frame's pending count.
    double m_carryAfter = 0.0;
    int32_t m_framePending = 0;
    // This frame has surfaces to emit from / its pending count is uploaded.
    bool m_hasSurfaces = false;
    bool m_pendingSent = false;
};

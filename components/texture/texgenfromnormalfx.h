#pragma once
// "Texture Generator: From Normal": packed normals (a named texture, else the
// G-buffer's own) as an RGBA8 colour texture at the render size.

#include "components/texture/gbuffer_generator.h"
#include "graph/cvar.h"
#include "graph/resource_storage.h"

#include <cstdint>
#include <string>

// Sent under the name "MaskFromDepthParamsBuffer", as the program declares it.
struct FromNormalParams {
    TextureNodeSizeParams size;
    int32_t worldspaceNormal = 0;
    int32_t pad[3] = {};
};
static_assert(sizeof(FromNormalParams) == 32);

class texgenfromnormalfx : public GBufferTextureGenerator {
public:
    static constexpr int32_t kTypeId = 60;

    static EngineComponent* create(const std::string& name);
    void Generate(const Timestep& timestep) override;

    // The "Packed Normals" texture, or the G-buffer's normal attribute.
    const GFXAPI::Texture* NormalSource(const GBufferSet& set);

    Cvar packedNormals;
    Cvar worldspaceNormal;
    ResourceRecord fallback;  // "dummy texture res"

private:
    explicit texgenfromnormalfx(const std::string& name);
};

#pragma once
// "Texture Generator: Mask From Tags": an R8 mask at the render size of the
// pixels drawn by components that carry the tag named by "Tags".

#include "components/texture/gbuffer_generator.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

struct MaskFromTagsParams {
    TextureNodeSizeParams size;
    int32_t tagMask = 0;
    int32_t pad[3] = {};
};
static_assert(sizeof(MaskFromTagsParams) == 32);

class texgenmaskfromtagsfx : public GBufferTextureGenerator {
public:
    static constexpr int32_t kTypeId = 59;

    static EngineComponent* create(const std::string& name);
    void Generate(const Timestep& timestep) override;

    // The bit of the tag in the frame's tag map; a name that is no tag (the
    // empty one included) is entered with index 0.
    static uint32_t TagMask(const std::string& tag);

    Cvar tags;
    Cvar tagsTexture;

private:
    explicit texgenmaskfromtagsfx(const std::string& name);
};

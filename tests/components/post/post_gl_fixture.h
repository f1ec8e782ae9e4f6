#pragma once
// Post effects on real GL: the repository's shaders as the assets folder,
// float render targets a test fills and reads back, and the effects a test
// makes, deleted at its end.

#include "components/post/post_effect.h"
#include "engine/api/gfx_fixture.h"
#include "support/temp_dir.h"
#include "support/bundled_assets.h"

#include <glbinding/gl/gl.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class PostEffectGL : public GfxTest {
protected:
    void TearDown() override
    {
        m_components.clear();
        GfxTest::TearDown();
    }

    template <class Component>
    Component* make(const std::string& name)
    {
        m_components.emplace_back(Component::create(name));
        return static_cast<Component*>(m_components.back().get());
    }

    // A framebuffer whose colour attachment 0 is a new RGBA16F texture.
    GFXAPI::Framebuffer* floatTarget(const char* name, uint32_t width, uint32_t height)
    {
        return target(name, width, height, GFXAPI::RGBA16F);
    }

    // Four floats per texel, bottom row first.
    static void fill(GFXAPI::Texture* texture, const std::vector<float>& rgba)
    {
        gl::glTextureSubImage2D(texture->glName, 0, 0, 0, gl::GLsizei(texture->width), gl::GLsizei(texture->height),
                                gl::GL_RGBA, gl::GL_FLOAT, rgba.data());
    }
    static std::vector<float> texels(const GFXAPI::Texture* texture)
    {
        const std::vector<uint8_t> bytes = readTexture(texture->glName, 0, 0, 1, gl::GL_RGBA, gl::GL_FLOAT, 16);
        std::vector<float> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }

    // One texel, without reading the whole texture.
    static std::array<float, 4> texelAt(const GFXAPI::Texture* texture, int x, int y)
    {
        std::array<float, 4> rgba{};
        gl::glGetTextureSubImage(texture->glName, 0, x, y, 0, 1, 1, 1, gl::GL_RGBA, gl::GL_FLOAT, sizeof rgba,
                                 rgba.data());
        return rgba;
    }

    static void apply(EngineComponent* effect, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst)
    {
        auto* callbacks = static_cast<PostEffectCallbacks*>(effect->outputs[0]->payload);
        callbacks->frame(nullptr, Timestep{});
        callbacks->apply(nullptr, src, dst, Renderer::Deferred, Timestep{});
    }

    ScopedAssetsBase assets{bundledAssetsCopy()};

private:
    std::vector<std::unique_ptr<EngineComponent>> m_components;
};

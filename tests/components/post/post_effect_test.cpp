/*
 * Tests two lookups post effects use. postTagMask turns a tag name into a one-bit mask through the
 * global FrameTagMap, entering unknown names at index 0. postTextureResolve finds a texture by
 * name and logs a type mismatch on each call.
 */
#include "components/post/post_effect.h"

#include "chain_fixtures.h"
#include "engine/api/texture.h"
#include "graph/graph_evaluation.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

TEST(PostEffectInputs, TagMaskIsTheTagsBitAndEntersAnUnknownOrEmptyTagAtZero)
{
    const auto previous = FrameTagMap;
    FrameTagMap = {{"water", 0}, {"glass", 3}, {"far", 37}};
    struct Case {
        const char* tag;
        uint32_t mask;
    };
    // "glass" at 3 gives 1 << 3 = 8. "far" at 37 expects 32, the bit of 37 mod 32 = 5.
    const Case cases[] = {{"", 1u}, {"water", 1u}, {"glass", 8u}, {"far", 32u}, {"unknown", 1u}};
    for (const Case& c : cases)
        EXPECT_EQ(postTagMask(c.tag), c.mask) << c.tag;
    // Both the unknown and the empty name are now entries of the map, at 0.
    EXPECT_EQ(FrameTagMap.at("unknown"), 0);
    EXPECT_EQ(FrameTagMap.at(""), 0);
    FrameTagMap = previous;
}

TEST(PostEffectInputs, TextureLookupFindsTexturesAndWarnsAboutAWrongKindEveryTime)
{
    CameraMaker cameras;
    ChainProject chain;
    GFXAPI::Texture texture;
    texture.glName = 7;  // already on the GPU: nothing to upload
    ResourceManagerStorage::AddTexture(CurrentStorage, "logo", &texture);
    ResourceManagerStorage::AddImageBuffer("picture");

    EXPECT_EQ(postTextureResolve("logo"), &texture);
    LogCapture log;
    EXPECT_EQ(postTextureResolve(""), nullptr);
    EXPECT_EQ(postTextureResolve("missing"), nullptr);
    // Empty and missing names give null without any type-mismatch message.
    EXPECT_EQ(log.count("found but with different type"), 0) << log.dump();
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(postTextureResolve("picture"), nullptr);
    // "picture" is an image buffer, not a texture. All three calls log the mismatch again; there
    // is no once-only suppression.
    EXPECT_EQ(log.count("Resource <picture> found but with different type. Found: 14, requested: 15"), 3)
        << log.dump();
}

#include "components/post/post_effect.h"

#include "chain_fixtures.h"
#include "engine/api/texture.h"
#include "graph/graph_evaluation.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

TEST(PostEffectInputs, TagMaskIsTheTagsBitAndBitZeroForAnUnknownOrEmptyTag)
{
    const auto previous = FrameTagMap;
    FrameTagMap = {{"water", 0}, {"glass", 3}, {"far", 37}};
    struct Case {
        const char* tag;
        uint32_t mask;
    };
    const Case cases[] = {{"", 1u}, {"water", 1u}, {"glass", 8u}, {"far", 32u}, {"unknown", 1u}};
    for (const Case& c : cases)
        EXPECT_EQ(postTagMask(c.tag), c.mask) << c.tag;
    FrameTagMap = previous;
}

TEST(PostEffectInputs, TextureReferenceFindsTexturesAndWarnsOnceAboutAWrongKindUntilTheNameChanges)
{
    CameraMaker cameras;
    ChainProject chain;
    GFXAPI::Texture texture;
    texture.glName = 7;  // already on the GPU: nothing to upload
    ResourceManagerStorage::AddTexture(CurrentStorage, "logo", &texture);
    ResourceManagerStorage::AddImageBuffer("picture");
    ResourceManagerStorage::AddImageBuffer("other picture");

    PostTextureReference reference;
    EXPECT_EQ(reference.resolve("logo"), &texture);
    EXPECT_EQ(reference.resolve(""), nullptr);
    EXPECT_EQ(reference.resolve("missing"), nullptr);

    LogCapture log;
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(reference.resolve("picture"), nullptr);
    EXPECT_EQ(log.count("Resource <picture> found but with different type. Found: 14, requested: 15"), 1)
        << log.dump();
    reference.resolve("other picture");
    reference.resolve("other picture");
    EXPECT_EQ(log.count("Resource <other picture> found but with different type"), 1) << log.dump();
    // Mended, then wrong again: reported again.
    reference.resolve("logo");
    reference.resolve("other picture");
    EXPECT_EQ(log.count("found but with different type"), 3) << log.dump();
}

/*
 * Tests an output buffer node in a chain project. The checks cover what its factory declares, how
 * PlanChain gives each post effect a texture pair to read and one to write, and which post links
 * count as effects. They also cover what RunChain publishes as the main output and when it is
 * hidden, and how renaming and deleting the node treat its image-buffer record in storage. Each
 * test builds its own ChainProject scope. Storage checks go through the global CurrentStorage.
 */
#include "components/post/outputbufferfx.h"

#include "chain_fixtures.h"
#include "graph/cvar.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using GFXAPI::Texture;

TEST(OutputBuffer, FactoryDeclaresDisplayThePinsAndTheMainOutput)
{
    ChainProject scope;
    outputbufferfx* output = scope.addOutputBuffer("Out");

    EXPECT_EQ(output->typeId, 46);
    ASSERT_NE(output->GetParameterTree(), nullptr);
    EXPECT_EQ(output->GetParameterTree()->owner, output);
    EXPECT_EQ(CvarTreeNode::FindCvar("Display", output->GetParameterTree()), &output->display);
    EXPECT_EQ(output->display.type, CvarType::Bool);
    EXPECT_TRUE(output->display.GetBool());
    // After the factory has filled the node's parameter tree, the global current tree must point
    // back at the root, so later declarations do not land in this node's tree.
    EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);

    ASSERT_EQ(output->inputs.size(), 2u);
    EXPECT_EQ(output->inputs[0]->name, "img");
    // "img" accepts only image buffers and takes a single link; "post" accepts post effects and
    // takes many.
    EXPECT_EQ(output->inputs[0]->acceptedTypes, std::vector<int32_t>{PinType::ImageBuffer});
    EXPECT_FALSE(output->inputs[0]->multi);
    EXPECT_EQ(output->inputs[1]->name, "post");
    EXPECT_EQ(output->inputs[1]->acceptedTypes, std::vector<int32_t>{PinType::PostEffect});
    EXPECT_TRUE(output->inputs[1]->multi);
    ASSERT_EQ(output->outputs.size(), 1u);
    EXPECT_EQ(output->outputs[0]->type, PinType::ImageBuffer);

    ASSERT_NE(output->mainOutput, nullptr);
    // The record is named "chain/" + node name + "/MainOutput", so the node "Out" gives
    // "chain/Out/MainOutput". It is also found under the image-buffer type.
    EXPECT_EQ(output->mainOutput->name, "chain/Out/MainOutput");
    EXPECT_EQ(output->outputs[0]->payload, output->mainOutput);
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("chain/Out/MainOutput", PinType::ImageBuffer),
              output->mainOutput);
    EXPECT_FALSE(output->IsDependencyOnly());
}

TEST(OutputBuffer, ChainPingPongsBetweenTwoCachedPairsAndNeverWritesTheSource)
{
    Texture source, sourceDepth;
    std::vector<Texture> cached(8);
    std::vector<GFXAPI::ImageType> asked;
    // take logs each requested format and hands out the next slot of cached in call order. Slots 0
    // and 1 therefore become the first colour/depth pair (a) and slots 2 and 3 the second (b).
    auto take = [&](GFXAPI::ImageType type) {
        asked.push_back(type);
        return &cached[asked.size() - 1];
    };
    Texture* a = &cached[0];
    Texture* aDepth = &cached[1];
    Texture* b = &cached[2];
    Texture* bDepth = &cached[3];

    // Three effects: step 0 reads the source pair and writes a, step 1 reads a and writes b, and
    // step 2 reads b and writes a again. The source textures are never a write target.
    const auto steps = outputbufferfx::PlanChain(&source, &sourceDepth, 3, take);

    struct Expected {
        Texture* readColor;
        Texture* readDepth;
        Texture* writeColor;
        Texture* writeDepth;
    };
    const Expected expected[] = {{&source, &sourceDepth, a, aDepth}, {a, aDepth, b, bDepth}, {b, bDepth, a, aDepth}};
    ASSERT_EQ(steps.size(), 3u);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].readColor, expected[i].readColor) << i;
        EXPECT_EQ(steps[i].readDepth, expected[i].readDepth) << i;
        EXPECT_EQ(steps[i].writeColor, expected[i].writeColor) << i;
        EXPECT_EQ(steps[i].writeDepth, expected[i].writeDepth) << i;
    }
    // Colour then depth is requested twice, four requests in all, so both pairs are fetched up
    // front rather than per step.
    EXPECT_EQ(asked, (std::vector<GFXAPI::ImageType>{GFXAPI::RGBA16F, GFXAPI::DEPTH_COMPONENT32F, GFXAPI::RGBA16F,
                                                     GFXAPI::DEPTH_COMPONENT32F}));

    // One effect already takes both pairs; none takes nothing.
    asked.clear();
    // Even a single effect fetches both pairs, although only a is written.
    EXPECT_EQ(outputbufferfx::PlanChain(&source, &sourceDepth, 1, take).size(), 1u);
    EXPECT_EQ(asked.size(), 4u);
    asked.clear();
    // With no effects there are no steps and take is never called.
    EXPECT_TRUE(outputbufferfx::PlanChain(&source, &sourceDepth, 0, take).empty());
    EXPECT_TRUE(asked.empty());
}

TEST(OutputBuffer, LinksWithoutAPostEffectAreSkippedWithoutAMessage)
{
    ChainProject scope;
    outputbufferfx* output = scope.addOutputBuffer("Out");
    PostLinkSource* first = scope.add(new PostLinkSource("first", PinType::PostEffect));
    // Built with false, this post-typed pin counts as a link without an effect, as the expected
    // result shows.
    PostLinkSource* empty = scope.add(new PostLinkSource("empty", PinType::PostEffect, false));
    PostLinkSource* texture = scope.add(new PostLinkSource("texture", PinType::Texture));
    PostLinkSource* second = scope.add(new PostLinkSource("second", PinType::PostEffect));
    // A post-typed pin whose payload is something else.
    PostLinkSource* disguised = scope.add(new PostLinkSource("disguised", PinType::PostEffect));
    disguised->output->payload = &disguised->texture;
    // The link list mixes two usable effects with an id that names no pin, an empty post pin, a
    // texture pin and a post pin carrying a texture. Only first and second survive, in link order.
    output->postInput->connections = {first->output->id, empty->output->id, 987654, texture->output->id,
                                      disguised->output->id, second->output->id};

    LogCapture log;
    const std::vector<PostEffectCallbacks*> effects = output->LinkedEffects();
    // A second lookup also stays silent, so skipped links are never reported on any call.
    output->LinkedEffects();

    EXPECT_EQ(effects, (std::vector<PostEffectCallbacks*>{&first->callbacks, &second->callbacks}));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST(OutputBuffer, WithoutPostLinksTheMainOutputIsTheSourceItselfWithACopyOfItsCamera)
{
    CameraMaker cameras;
    ChainProject scope;
    outputbufferfx* output = scope.addOutputBuffer("Out");
    ImageSource* source = scope.add(new ImageSource("player"));
    Texture color;
    source->image.color = &color;
    source->image.camera->fov = 35.0f;
    source->image.activeCamera = source->image.camera;
    output->imageInput->connections = {source->output->id};

    // With no post links, RunChain publishes the source's own colour texture. Depth stays null
    // because the source set none.
    output->RunChain(Timestep{});

    EXPECT_EQ(output->mainOutput->color, &color);
    EXPECT_EQ(output->mainOutput->depth, nullptr);
    ASSERT_NE(output->mainOutput->camera, nullptr);
    // The camera is a separate object with the same fov of 35, so edits to the output's camera do
    // not reach the source's.
    EXPECT_NE(output->mainOutput->camera, source->image.camera);
    EXPECT_EQ(output->mainOutput->camera->fov, 35.0f);
    // activeCamera points at the output's own copy, not at the source's camera.
    EXPECT_EQ(output->mainOutput->activeCamera, output->mainOutput->camera);

    // A source rendered without a camera leaves the output without one.
    source->image.activeCamera = nullptr;
    output->RunChain(Timestep{});
    EXPECT_EQ(output->mainOutput->activeCamera, nullptr);
}

TEST(OutputBuffer, DisplayHidesOnlyWhenTheProjectHoldsSeveralOutputBuffers)
{
    struct Case {
        int buffers;
        bool display[2];
        bool hidden[2];
    };
    // With one buffer, it is never hidden whatever Display says. With two, each buffer is hidden
    // exactly when its own Display is off; for example {2, {true, false}} hides only buffer 1.
    const Case cases[] = {
        {1, {true}, {false}},
        {1, {false}, {false}},
        {2, {true, true}, {false, false}},
        {2, {true, false}, {false, true}},
        {2, {false, false}, {true, true}},
    };
    for (const Case& c : cases) {
        ChainProject scope;
        ImageSource* source = scope.add(new ImageSource("player"));
        Texture color;
        source->image.color = &color;
        std::vector<outputbufferfx*> outputs;
        for (int i = 0; i < c.buffers; ++i) {
            outputbufferfx* output = scope.addOutputBuffer("Out" + std::to_string(i));
            // Display is a bool cvar, written here through value[0] as 1.0 or 0.0.
            output->display.value[0] = c.display[i] ? 1.0f : 0.0f;
            output->imageInput->connections = {source->output->id};
            outputs.push_back(output);
        }
        // Every buffer is added before any runs, so each run sees the final count of output
        // buffers.
        for (outputbufferfx* output : outputs)
            output->RunChain(Timestep{});
        for (int i = 0; i < c.buffers; ++i) {
            EXPECT_EQ(outputs[size_t(i)]->mainOutput->hidden, c.hidden[i])
                << c.buffers << " buffers, buffer " << i << " display " << c.display[i];
            // HiddenFor gives the same rule as a function of count and display, checked against
            // the same table.
            EXPECT_EQ(outputbufferfx::HiddenFor(size_t(c.buffers), c.display[i]), c.hidden[i]);
        }
    }
}

TEST(OutputBuffer, RenamingMovesTheMainOutput)
{
    ChainProject scope;
    outputbufferfx* output = scope.addOutputBuffer("Out");
    ImageBuffer* previous = output->mainOutput;
    Texture color;
    previous->color = &color;

    output->name = "Final";
    // The rename takes effect through OnRenamed after name is set.
    output->OnRenamed();

    // The old name is gone from storage. A new record under the new name replaces it, the pin
    // hands it out, and it keeps the colour texture the old record held.
    EXPECT_EQ(CurrentStorage->Find("chain/Out/MainOutput"), nullptr);
    ResourceHead* renamed = CurrentStorage->Find("chain/Final/MainOutput");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed, output->mainOutput);
    EXPECT_NE(renamed, previous);
    EXPECT_EQ(output->imageOutput->payload, renamed);
    EXPECT_EQ(output->mainOutput->color, &color);
}

TEST(OutputBuffer, TwoOfOneNameDrawIntoTheirOwnBuffersAndARenameOntoATakenNameKeepsItsPicture)
{
    ChainProject scope;
    outputbufferfx* first = scope.addOutputBuffer("Out");
    // A second node with the same name gets its own record, while the storage name still resolves
    // to the first node's.
    outputbufferfx* twin = scope.addOutputBuffer("Out");
    ASSERT_NE(twin->mainOutput, nullptr);
    EXPECT_NE(twin->mainOutput, first->mainOutput);
    EXPECT_EQ(CurrentStorage->Find("chain/Out/MainOutput"), first->mainOutput);

    // Renamed onto a taken name: the first keeps the name, the renamed node
    // draws into a record of its own that its pin still hands out.
    outputbufferfx* other = scope.addOutputBuffer("Other");
    ImageBuffer* kept = other->mainOutput;
    Texture color;
    kept->color = &color;
    LogCapture log;
    other->name = "Out";
    // Renaming onto "Out" leaves "chain/Out/MainOutput" with the first node and frees
    // "chain/Other/MainOutput". The renamed node gets a fresh unnamed-in-storage record that keeps
    // its colour, and none of this logs a line.
    other->OnRenamed();
    ASSERT_NE(other->mainOutput, nullptr);
    EXPECT_NE(other->mainOutput, kept);
    EXPECT_NE(other->mainOutput, first->mainOutput);
    EXPECT_EQ(other->mainOutput->color, &color);
    EXPECT_EQ(CurrentStorage->Find("chain/Other/MainOutput"), nullptr);
    EXPECT_EQ(CurrentStorage->Find("chain/Out/MainOutput"), first->mainOutput);
    EXPECT_EQ(other->imageOutput->payload, other->mainOutput);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST(OutputBuffer, ADeletedOutputBufferLeavesItsImageHiddenAndEmpty)
{
    ChainProject scope;
    outputbufferfx* output = scope.addOutputBuffer("Out");
    ImageBuffer* image = output->mainOutput;
    Texture color;
    image->color = &color;

    // The project's list is emptied first, so the project no longer holds the node when it is
    // destroyed by hand.
    scope.project->components->clear();
    delete output;

    // The record outlives the node under its name, marked hidden and with its colour cleared, so
    // readers find an empty hidden image instead of the texture the node drew into.
    EXPECT_EQ(CurrentStorage->Find("chain/Out/MainOutput"), image);
    EXPECT_TRUE(image->hidden);
    EXPECT_EQ(image->color, nullptr);
}

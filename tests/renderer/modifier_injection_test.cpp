/*
 * Tests how vertex modifiers reach a material's shaders. replaceNamePlaceholders swaps each
 * "{Name}" in a template for a link name. vertexModifierBlocksGather walks a host pin's
 * connections and names each position "VM" plus its index. It puts stage-0 apply text in the local
 * block and stage-1 text in the world block, joins declarations into the params block, and lists
 * one buffer per connection. bufferBindingsAddVertexModifiers binds that list under the same
 * names, and vertexModifiersApply writes the three blocks into the material's program defines. The
 * fixture ties records[i] to g_blocks[i], so every expected buffer traces back to its record.
 */
#include "renderer/modifier_injection.h"

#include "engine/shader.h"
#include "link_fixtures.h"
#include "scene/material.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The noise modifier's templates.
const char* const kDeclaration =
    "\n\n#include <shaders/vertex_modifiers/noise_modifier.glsl>\n\nlayout (std140, row_major) uniform "
    "{Name}\n{\n\tVertexModifierNoiseParams {Name}_params;\n};\n\n";
// SetUp replaces each record's applyTemplate with a short "applyN({Name});", so the expected
// blocks show which record and which name went where.
const char* const kApply = "\n\n{\n\tvertex_modifier_noise_apply({Name}_params, vtx_input);\n}\n\n";

// These live at namespace scope, so sizes one test sets stay for later tests; only pointers and
// those sizes are checked.
GFXAPI::Buffer g_blocks[3];

}  // namespace

TEST(ReplaceNamePlaceholders, ReplacesEveryPlaceholderOnce)
{
    struct Case {
        const char* text;
        const char* prefix;
        const char* expected;
    };
    // Each "{Name}" is replaced on its own, so "{Name}{Name}" with VM0 gives VM0VM0. Matching is
    // exact and case-sensitive, and an empty prefix simply deletes every placeholder.
    const Case cases[] = {
        {"uniform {Name} { vec4 {Name}_params; };", "VM2", "uniform VM2 { vec4 VM2_params; };"},
        {"{Name}{Name}", "VM0", "VM0VM0"},
        // Text the prefix brings in is not searched again.
        {"a {Name} b {Name}", "{Name}", "a {Name} b {Name}"},
        {"x{Name}", "{Name}{Name}", "x{Name}{Name}"},
        // Cut short or in other letter case: unchanged.
        {"{Nam}_params {name} {NAME} {Name", "VM1", "{Nam}_params {name} {NAME} {Name"},
        {"no placeholder", "VM1", "no placeholder"},
        {"", "VM1", ""},
        {"{Name}", "", ""},
    };
    for (const Case& c : cases) {
        // One loop covers all cases, so the trace tags each failure with its input text.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(replaceNamePlaceholders(c.text, c.prefix), c.expected);
    }
    // The real noise declaration carries two placeholders, the block name and the params field,
    // and both must get the same prefix.
    EXPECT_EQ(replaceNamePlaceholders(kDeclaration, "VM2"),
              "\n\n#include <shaders/vertex_modifiers/noise_modifier.glsl>\n\nlayout (std140, row_major) uniform "
              "VM2\n{\n\tVertexModifierNoiseParams VM2_params;\n};\n\n");
}

TEST(BufferBindingsAddVertexModifiers, BindsEachBlockUnderItsLinkPosition)
{
    BufferBindings bindings;
    bindings["VM1"] = GFXAPI::bindingFromBuffer(&g_blocks[2]);
    // An empty list neither adds nor clears entries: the hand-made VM1 binding stays the only one.
    bufferBindingsAddVertexModifiers(bindings, {});
    EXPECT_EQ(bindings.size(), 1u);

    // g_blocks[1] keeps its default size; only the two bound buffers need a size to check.
    g_blocks[0].size = 64;
    g_blocks[2].size = 128;
    // List position i becomes name "VM"+i. The nullptr at position 1 is skipped, so the existing
    // VM1 entry, still pointing at g_blocks[2], survives untouched.
    bufferBindingsAddVertexModifiers(bindings, {&g_blocks[0], nullptr, &g_blocks[2]});
    ASSERT_EQ(bindings.size(), 3u);
    EXPECT_EQ(bindings.at("VM0").pointer, &g_blocks[0]);
    EXPECT_EQ(bindings.at("VM0").size, 64u);
    EXPECT_EQ(bindings.at("VM1").pointer, &g_blocks[2]);  // the null entry leaves it alone
    EXPECT_EQ(bindings.at("VM2").pointer, &g_blocks[2]);
    EXPECT_EQ(bindings.at("VM2").size, 128u);
    // Each binding is a range that starts at offset 0 and spans the buffer's size, 128 here.
    EXPECT_EQ(bindings.at("VM2").kind, GFXAPI::BUFFER_BINDING_RANGE);
    EXPECT_EQ(bindings.at("VM2").offset, 0u);
}

class VertexModifierLinks : public ::testing::Test {
protected:
    // Each test gets a fresh project: one host source with a vertex-modifier input pin, and three
    // records m0 to m2 whose buffers are g_blocks[0] to g_blocks[2].
    void SetUp() override
    {
        host = project.source("host");
        vm = host->AddInput("vm", {PinType::VertexModifier}, true);
        for (int i = 0; i < 3; ++i) {
            records[i] = ModifierInjection("vertexmodifier/m" + std::to_string(i), kApply, kDeclaration, &g_blocks[i]);
            records[i].applyTemplate = "apply" + std::to_string(i) + "({Name});";
        }
    }

    // Offers the record on project.source() under pinType and returns the id that
    // LinkProject::link and pin connections take; a nullptr record gives a link with no payload.
    int32_t offer(ModifierInjection* record, int32_t pinType = PinType::VertexModifier)
    {
        return project.source()->offer(pinType, record);
    }

    LinkProject project;
    PayloadSource* host = nullptr;
    InputPin* vm = nullptr;
    // Records keep the stage they were built with unless a test sets one; the later tests show
    // that this stage lands in the world block.
    ModifierInjection records[3];
};

TEST_F(VertexModifierLinks, StagesGoToTheirBlocksInLinkOrder)
{
    // Stage 0 selects the local block and stage 1 the world block; within a block the text keeps
    // link order.
    records[0].stage = 0;
    records[1].stage = 0;
    records[2].stage = 1;
    for (ModifierInjection& record : records)
        LinkProject::link(vm, offer(&record));
    // Empty on entry; the gather fills it with one buffer per connection, in link order.
    std::vector<GFXAPI::Buffer*> buffers;
    const VertexModifierBlocks blocks = vertexModifierBlocksGather(vm, buffers);
    EXPECT_EQ(blocks.local, "apply0(VM0);apply1(VM1);");
    EXPECT_EQ(blocks.world, "apply2(VM2);");
    // Declarations are joined in link order, each renamed after its link position.
    EXPECT_EQ(blocks.params, replaceNamePlaceholders(kDeclaration, "VM0") +
                                 replaceNamePlaceholders(kDeclaration, "VM1") +
                                 replaceNamePlaceholders(kDeclaration, "VM2"));
    EXPECT_EQ(buffers, (std::vector<GFXAPI::Buffer*>{&g_blocks[0], &g_blocks[1], &g_blocks[2]}));
}

TEST_F(VertexModifierLinks, LinksWithoutRecordKeepTheirPosition)
{
    // The middle link: a source without payload, then one whose source is
    // gone, then a record of another kind.
    struct Case {
        const char* what;
        int32_t middle;
    };
    // The source is deleted right after its offer, so goneId names no live record.
    PayloadSource* gone = new PayloadSource("gone");
    const int32_t goneId = gone->offer(PinType::VertexModifier, &records[1]);
    delete gone;
    // A copy of record 1 offered as an instance modifier: a payload of a kind the vertex-modifier
    // gather must pass over.
    ModifierInjection instanceForm = records[1];
    instanceForm.pinType = PinType::InstanceModifier;
    const Case cases[] = {
        {"no payload", offer(nullptr)},
        {"source gone", goneId},
        {"another kind", offer(&instanceForm, PinType::InstanceModifier)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Connections are set directly, so each case rebuilds the same three-link list. The middle
        // position still uses up the name VM1, so record 2 stays VM2 rather than moving down to
        // VM1.
        vm->connections = {offer(&records[0]), c.middle, offer(&records[2])};
        // Starts with a stale entry, yet ends with exactly three, so the gather replaces the
        // contents instead of appending.
        std::vector<GFXAPI::Buffer*> buffers = {&g_blocks[1]};
        const VertexModifierBlocks blocks = vertexModifierBlocksGather(vm, buffers);
        EXPECT_EQ(blocks.world, "apply0(VM0);apply2(VM2);");
        EXPECT_EQ(blocks.params.find("VM1"), std::string::npos);
        EXPECT_NE(blocks.params.find("uniform VM2"), std::string::npos);
        // The skipped link leaves nullptr at its position, which keeps each later buffer aligned
        // with its name.
        EXPECT_EQ(buffers, (std::vector<GFXAPI::Buffer*>{&g_blocks[0], nullptr, &g_blocks[2]}));

        BufferBindings bindings;
        // Binding the gathered list skips the nullptr, so no VM1 binding appears.
        bufferBindingsAddVertexModifiers(bindings, buffers);
        EXPECT_EQ(bindings.count("VM0"), 1u);
        EXPECT_EQ(bindings.count("VM1"), 0u);
        EXPECT_EQ(bindings.count("VM2"), 1u);
    }
}

TEST_F(VertexModifierLinks, OneModifierOnTwoHostsTakesEachHostsLinkName)
{
    // One id is connected to two host pins. The record's name comes from its position on each pin:
    // VM1 on the first, VM0 on the second.
    const int32_t shared = offer(&records[2]);
    InputPin* other = project.source("other host")->AddInput("vm", {PinType::VertexModifier}, true);
    vm->connections = {offer(&records[0]), shared};
    other->connections = {shared};
    std::vector<GFXAPI::Buffer*> first;
    std::vector<GFXAPI::Buffer*> second;
    const VertexModifierBlocks a = vertexModifierBlocksGather(vm, first);
    const VertexModifierBlocks b = vertexModifierBlocksGather(other, second);
    EXPECT_EQ(a.world, "apply0(VM0);apply2(VM1);");
    EXPECT_EQ(b.world, "apply2(VM0);");
    EXPECT_EQ(a.params, replaceNamePlaceholders(kDeclaration, "VM0") + replaceNamePlaceholders(kDeclaration, "VM1"));
    EXPECT_EQ(b.params, replaceNamePlaceholders(kDeclaration, "VM0"));
    BufferBindings bindingsA;
    BufferBindings bindingsB;
    bufferBindingsAddVertexModifiers(bindingsA, first);
    bufferBindingsAddVertexModifiers(bindingsB, second);
    // The same buffer is bound under each host's own name for it.
    EXPECT_EQ(bindingsA.at("VM1").pointer, &g_blocks[2]);
    EXPECT_EQ(bindingsB.at("VM0").pointer, &g_blocks[2]);
}

TEST_F(VertexModifierLinks, OtherStagesAndTemplatesWithoutPlaceholder)
{
    // Stage 7 is neither local nor world, yet the record's declaration still joins the params
    // block.
    records[0].stage = 7;  // declared, never applied
    // A template with no placeholder passes through unchanged, and an empty declaration template
    // adds nothing to params.
    records[1].applyTemplate = "fixed();";
    records[1].declarationTemplate = "";
    LinkProject::link(vm, offer(&records[0]));
    LinkProject::link(vm, offer(&records[1]));
    std::vector<GFXAPI::Buffer*> buffers;
    const VertexModifierBlocks blocks = vertexModifierBlocksGather(vm, buffers);
    EXPECT_EQ(blocks.local, "");
    EXPECT_EQ(blocks.world, "fixed();");
    EXPECT_EQ(blocks.params, replaceNamePlaceholders(kDeclaration, "VM0"));
    // The buffer list keeps one entry per connection whatever the stages and templates.
    EXPECT_EQ(buffers.size(), 2u);
}

TEST(VertexModifiersApply, WritesTheThreeBlocksAndRequestsARebuild)
{
    ShaderProgram deferred;
    ShaderProgram shadow;
    deferred.defines["DEFERRED_PASS"] = "1";
    Material material("flat", 0, &deferred, &shadow);
    // Set beforehand to show that vertexModifiersApply only sets the rebuild countdown to 1 and
    // keeps the override source.
    material.overrideRebuild.overrideSource = "override text";

    // The three strings are taken as params, local and world in that order, per the checks below.
    vertexModifiersApply(&material, {"decl", "local", "world"});
    for (const ShaderProgram* program : {&deferred, &shadow}) {
        EXPECT_EQ(program->defines.at("INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"), "decl");
        EXPECT_EQ(program->defines.at("INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"), "local");
        EXPECT_EQ(program->defines.at("INLINE_VERTEX_MODIFIERS_TRANSFORM_WORLD_BLOCK"), "world");
    }
    // Defines other than the three blocks are left as they were.
    EXPECT_EQ(deferred.defines.at("DEFERRED_PASS"), "1");
    EXPECT_EQ(material.overrideRebuild.countdown, 1);
    EXPECT_EQ(material.overrideRebuild.overrideSource, "override text");

    // Unlinking every modifier empties the blocks rather than keeping old ones.
    vertexModifiersApply(&material, {});
    for (const ShaderProgram* program : {&deferred, &shadow}) {
        EXPECT_EQ(program->defines.at("INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"), "");
        EXPECT_EQ(program->defines.at("INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"), "");
        EXPECT_EQ(program->defines.at("INLINE_VERTEX_MODIFIERS_TRANSFORM_WORLD_BLOCK"), "");
    }

    // A material without a shadow program takes the blocks into the other one.
    Material noShadow("cubemap", 1, &deferred, nullptr);
    vertexModifiersApply(&noShadow, {"d", "l", "w"});
    EXPECT_EQ(deferred.defines.at("INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"), "d");
    // A null material is accepted; the only requirement is that the call returns.
    vertexModifiersApply(nullptr, {"d", "l", "w"});
}

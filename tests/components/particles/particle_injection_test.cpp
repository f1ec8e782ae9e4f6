/*
 * Checks how particle modifier records linked to a container's "modifier" input become a params
 * block and a transform block, with each link's code and names under its own prefix. The fixture
 * builds three records from the emitter, swirl and colorize templates, each pointing at its own
 * buffer. It also makes a container with that input, and `offer` publishes a record on the "node"
 * source and returns the pin id that links take. The tests compare the spliced text with golden
 * files, check buffer order, check that links without a particle record still use up their number,
 * and check that extra bindings take the prefix.
 */
#include "components/particles/particle_injection.h"

#include "../../renderer/link_fixtures.h"
#include "engine/api/buffer.h"
#include "graph/shader_templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace st = shader_templates;

// Reads the whole file as bytes; a missing golden file reads as empty, so the comparison below
// fails instead of throwing.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The two blocks as the golden files hold them.
std::string goldenText(const ParticleModifierBlocks& blocks)
{
    return "// ---- INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK ----\n" + blocks.params +
           "// ---- INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK ----\n" + blocks.transform;
}

void expectGolden(const ParticleModifierBlocks& blocks, const std::string& name)
{
    const std::string actual = goldenText(blocks);
    const std::string expected = readFile(std::string(DEMOTOOL_TEST_DATA_DIR "/particles/data/") + name);
    // On a mismatch the text made is written under the same name in the artefact directory, where
    // it can be inspected or copied over the golden file.
    if (actual != expected) {
        std::filesystem::create_directories(DEMOTOOL_ARTEFACT_DIR);
        std::ofstream(std::string(DEMOTOOL_ARTEFACT_DIR "/") + name, std::ios::binary) << actual;
    }
    EXPECT_EQ(actual, expected) << "the text made is in " << DEMOTOOL_ARTEFACT_DIR << "/" << name;
}

class ParticleInjectionTest : public ::testing::Test {
protected:
    ParticleInjectionTest()
    {
        // Record i points at blocks[i], which lets the tests check that the gathered buffers
        // follow link order.
        records[0] = modifierInjectionParticle("particleemitterprimitivefx/emit", st::particleemitterprimitivefx_apply,
                                               st::particleemitterprimitivefx_declaration, &blocks[0]);
        records[1] = modifierInjectionParticle("particlemodifierswirlfx/swirl", st::particlemodifierswirlfx_apply,
                                               st::particlemodifierswirlfx_declaration, &blocks[1]);
        records[2] = modifierInjectionParticle("particlemodifiercolorizefx/colour",
                                               st::particlemodifiercolorizefx_apply,
                                               st::particlemodifiercolorizefx_declaration, &blocks[2]);
        container = project.source("container");
        modifier = container->AddInput("modifier", {PinType::ParticleModifier}, true);
    }

    int32_t offer(ModifierInjection* record)
    {
        return project.source("node")->offer(PinType::ParticleModifier, record);
    }

    LinkProject project;
    GFXAPI::Buffer blocks[3];
    ModifierInjection records[3];
    PayloadSource* container = nullptr;
    InputPin* modifier = nullptr;
};

}  // namespace

TEST_F(ParticleInjectionTest, LinksSpliceUnderTheirPositionsPrefix)
{
    const char* const golden[] = {"injection_1.glsl", "injection_2.glsl", "injection_3.glsl"};
    for (size_t links = 1; links <= 3; ++links) {
        SCOPED_TRACE(links);
        // Each round starts from an empty input and links records 0 to links-1 in order, so
        // injection_N.glsl holds exactly N links.
        modifier->connections.clear();
        for (size_t i = 0; i < links; ++i)
            LinkProject::link(modifier, offer(&records[i]));
        std::vector<GFXAPI::Buffer*> buffers;
        const ParticleModifierBlocks spliced = particleModifierBlocksFrom(particleInjectionsOf(modifier), buffers);
        expectGolden(spliced, golden[links - 1]);
        ASSERT_EQ(buffers.size(), links);
        for (size_t i = 0; i < links; ++i)
            EXPECT_EQ(buffers[i], &blocks[i]);
        // Each "{Name}" placeholder in the params must have been replaced by its link's prefix.
        EXPECT_EQ(spliced.params.find("{Name}"), std::string::npos);
    }
}

TEST_F(ParticleInjectionTest, LinksWithoutARecordKeepTheOthersNumbers)
{
    // A primitive constraint offers itself on its "modifier" output.
    PayloadSource* constraint = project.source("constraint");
    constraint->typeId = 23;
    const int32_t constraintOutput = constraint->offer(PinType::ParticleModifier, constraint);
    ModifierInjection vertexForm("vertexmodifier/v", "apply", "declare", &blocks[2]);  // pin type 16

    struct Case {
        const char* what;
        int32_t middle;
    };
    const Case cases[] = {
        {"constraint", constraintOutput},
        {"vertex-modifier record", project.source("vm")->offer(PinType::ParticleModifier, &vertexForm)},
        {"missing pin", 987654},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The middle link gives no particle record, so it yields a null buffer and no VM1 text,
        // while the third link keeps VM2. Numbers follow link position, not the count of spliced
        // records.
        modifier->connections = {offer(&records[0]), c.middle, offer(&records[1])};
        std::vector<GFXAPI::Buffer*> buffers;
        const ParticleModifierBlocks spliced = particleModifierBlocksFrom(particleInjectionsOf(modifier), buffers);
        EXPECT_EQ(buffers, (std::vector<GFXAPI::Buffer*>{&blocks[0], nullptr, &blocks[1]}));
        EXPECT_NE(spliced.transform.find("particle_emitter_primitive_emit(VM0_params, p, id);"), std::string::npos);
        EXPECT_NE(spliced.transform.find("particle_modifier_swirl(VM2_params, p, id);"), std::string::npos);
        EXPECT_EQ(spliced.transform.find("VM1"), std::string::npos);
        EXPECT_EQ(spliced.params.find("VM1"), std::string::npos);
    }
}

TEST_F(ParticleInjectionTest, ExtraBindingsTakeTheLinksPrefix)
{
    ModifierInjection& record = records[0];
    record.extraBindings["InstanceTransformBuffer{Name}"] = GFXAPI::bindingFromBuffer(&blocks[1]);
    record.extraBindings["InstanceParamsBuffer{Name}"] = GFXAPI::bindingFromBuffer(&blocks[2]);
    // 3 is the link's position, so a key such as "InstanceTransformBuffer{Name}" becomes
    // "InstanceTransformBufferVM3".
    const BufferBindings bound = particleExtraBindings(record, 3);
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(bound.at("InstanceTransformBuffer" "VM3").pointer, &blocks[1]);
    EXPECT_EQ(bound.at("InstanceParamsBuffer" "VM3").pointer, &blocks[2]);
    EXPECT_EQ(record.pinType, PinType::ParticleModifier);
}

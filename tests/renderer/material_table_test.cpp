/*
 * Tests for the per-frame material table and the records it uploads to the GPU. Tests append
 * MaterialRecords, call materialTableUpload, and read the packed MaterialPropertiesGPU back from
 * the CPU copy of a deferred buffer, so no GL context is needed. Record 0 is the default and the
 * table is reset to it before and after each test. Other cases check flag bits, texture list
 * entries keyed by texture and colour space, behaviour when the table is full, and how
 * materialResolveForObject builds a record from a slot's parameters or from a linked material
 * resource.
 */
#include "renderer/material_table.h"

#include "../graph/graph_fixtures.h"
#include "engine/api/buffer.h"
#include "engine/api/texture.h"
#include "graph/cvar_register.h"
#include "renderer/deferred_programs.h"
#include "renderer/material_override.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include <cstring>
#include <memory>

namespace {

// A texture record that looks uploaded, so that nothing here needs a GL context.
std::unique_ptr<GFXAPI::Texture> fakeTexture(uint32_t name, bool srgb)
{
    // Only the GL name and the sRGB view are filled in. A nonzero srgbView (name + 100) marks a
    // texture that can be read as sRGB.
    auto texture = std::make_unique<GFXAPI::Texture>();
    texture->glName = name;
    texture->srgbView = srgb ? name + 100 : 0;
    return texture;
}

// Slot parameters declared into a branch of their own.
struct Slot {
    // The parameters are declared into this slot's own branch, and the current tree node is
    // restored afterwards. Each Slot is therefore independent.
    Slot()
    {
        CvarTreeNode* previous = cvarTreeCurrent;
        cvarTreeCurrent = &branch;
        registerMaterialOverrideParams(params);
        cvarTreeCurrent = previous;
    }
    CvarTreeNode branch{"slot", nullptr};
    MaterialOverrideParams params;
};

class MaterialTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Upload writes through this buffer's CPU copy, which uploaded() reads back.
        deferredPrograms.materialProperties = GFXAPI::bufCreateDeferred(kMaterialPropertiesBufferSize);
        materialTableReset();
    }
    void TearDown() override
    {
        GFXAPI::bufDestroy(deferredPrograms.materialProperties);
        deferredPrograms.materialProperties = nullptr;
        // The table is global, so it is reset and uploaded again to leave one default record for
        // the next test.
        materialTableReset();
        materialTableUpload();
    }
    static const MaterialPropertiesGPU& uploaded(int32_t index)
    {
        // The CPU copy is read as an array of packed records indexed like the table.
        return reinterpret_cast<const MaterialPropertiesGPU*>(deferredPrograms.materialProperties->cpu)[index];
    }

    // The scoped project supplies CurrentStorage, where the resolve tests register textures and
    // material resources.
    ScopedProject project;
};

}  // namespace

TEST_F(MaterialTableTest, AFrameWithoutDrawingComponentsUploadsTheDefaultRecord)
{
    // The first two records are filled with 0xAB bytes so that an untouched record can be told
    // apart from a written one.
    std::memset(deferredPrograms.materialProperties->cpu, 0xAB, 2 * sizeof(MaterialPropertiesGPU));
    materialTableUpload();
    const MaterialPropertiesGPU& record = uploaded(0);
    EXPECT_EQ(record.flags, 0x300u);
    EXPECT_EQ(record.emissiveFactor, 1.0f);
    EXPECT_EQ(record.temporalAccumulation, 1.0f);
    EXPECT_EQ(record.triplanarScale[1], 1.0f);
    EXPECT_EQ(record.albedoTexture, -1);
    EXPECT_EQ(record.metallicRoughnessTexture, -1);
    // Only the table's one record is written.
    EXPECT_EQ(uploaded(1).flags, 0xABABABABu);
    EXPECT_TRUE(materialTextureList().empty());
}

TEST_F(MaterialTableTest, RecordFlagsFollowTheSwitches)
{
    MaterialRecord record;
    record.transparency = 0.5f;
    record.flat = 1;
    record.mappingMode = 1;
    // 0x400 is the TriPlanar bit from mapping mode 1, as the mapping test confirms. Transparency
    // and flat add the other bits of 0x4A0, and the default shadow switches add 0x300.
    EXPECT_EQ(materialPropertiesGPUMake(record).flags, 0x4A0u | 0x300u);

    struct Case {
        void (*set)(MaterialRecord&);
        uint32_t flag;
    };
    const Case cases[] = {
        {[](MaterialRecord& r) { r.reflective = 1; }, 0x1},    {[](MaterialRecord& r) { r.raytrace = 1; }, 0x2},
        {[](MaterialRecord& r) { r.reflect = 1; }, 0x4},       {[](MaterialRecord& r) { r.ssr = 1; }, 0x8},
        {[](MaterialRecord& r) { r.voxelize = 1; }, 0x10},     {[](MaterialRecord& r) { r.doublesided = 1; }, 0x40},
        {[](MaterialRecord& r) { r.terminateRaytracing = 1; }, 0x800}, {[](MaterialRecord& r) { r.ribbon = 1; }, 0x1000},
        {[](MaterialRecord& r) { r.shadowCast = 0; }, 0x0},    {[](MaterialRecord& r) { r.visible = 0; }, 0x300},
    };
    // Both shadow switches are cleared first so only the bit under test shows. The visible case is
    // tagged 0x300 so that a failure is told apart from the shadowCast case. Both expect no bits
    // at all.
    for (const Case& c : cases) {
        MaterialRecord r;
        r.shadowCast = 0;
        r.shadowReceive = 0;
        c.set(r);
        EXPECT_EQ(materialPropertiesGPUMake(r).flags, c.flag == 0x300 ? 0u : c.flag) << c.flag;
    }
}

TEST_F(MaterialTableTest, TexturesEnterTheListOncePerUse)
{
    auto shared = fakeTexture(11, true);
    auto normal = fakeTexture(12, false);
    MaterialRecord a;
    a.albedoTexture = shared.get();
    a.normalTexture = normal.get();
    MaterialRecord b;
    b.albedoTexture = shared.get();
    MaterialRecord c;
    c.emissiveTexture = shared.get();
    const int32_t ia = materialTableAppend(a);
    const int32_t ib = materialTableAppend(b);
    const int32_t ic = materialTableAppend(c);
    // Record 0 is the default, so appended records start at index 1 and the third gets 3.
    EXPECT_EQ(ia, 1);
    EXPECT_EQ(ic, 3);
    materialTableUpload();

    // The shared albedo once (through its sRGB view), the normal map, and the
    // same texture again as a linear emissive map.
    ASSERT_EQ(materialTextureList().size(), 3u);
    EXPECT_EQ(uploaded(ia).albedoTexture, uploaded(ib).albedoTexture);
    EXPECT_EQ(materialTextureList()[size_t(uploaded(ia).albedoTexture)], (MaterialTextureEntry{shared.get(), true}));
    EXPECT_EQ(materialTextureList()[size_t(uploaded(ia).normalTexture)], (MaterialTextureEntry{normal.get(), false}));
    EXPECT_EQ(materialTextureList()[size_t(uploaded(ic).emissiveTexture)], (MaterialTextureEntry{shared.get(), false}));
    EXPECT_EQ(uploaded(ic).albedoTexture, -1);
}

TEST_F(MaterialTableTest, AFullTableReusesRecordZeroAndWarnsOncePerFrame)
{
    MaterialRecord record;
    record.roughness = 0.25f;
    // Indices 1..511 fill the 512-record table. Further appends get index 0, the count stays at
    // 512, and the warning is logged only on the first overflow.
    for (int32_t i = 1; i < kMaterialTableSize; ++i)
        ASSERT_EQ(materialTableAppend(record), i);
    LogCapture log;
    EXPECT_EQ(materialTableAppend(record), 0);
    EXPECT_EQ(materialTableAppend(record), 0);
    EXPECT_EQ(materialTableCount, kMaterialTableSize);
    EXPECT_EQ(log.count("Material table full (512 records), further materials use record 0"), 1) << log.dump();
    // Record 0 stays the default record.
    EXPECT_EQ(materialTable[0].roughness, 0.0f);
    materialTableUpload();
    EXPECT_EQ(uploaded(511).roughness, 0.25f);

    // Reset brings the count back to 1 and re-arms the warning. Appending 512 records overflows
    // once more, so the log now holds two warnings.
    materialTableReset();
    EXPECT_EQ(materialTableCount, 1);
    for (int32_t i = 1; i <= kMaterialTableSize; ++i)
        materialTableAppend(record);
    EXPECT_EQ(log.count("Material table full"), 2);
}

// A mapping mode from a file may be any float: it is truncated (no undefined
// conversion out of range), and only 1 is "TriPlanar": a saved 2 is not.
TEST_F(MaterialTableTest, MappingModeIsTheValueTruncatedAndOnlyOneIsTriPlanar)
{
    const float inf = std::numeric_limits<float>::infinity();
    const int32_t most = std::numeric_limits<int32_t>::max();
    const int32_t least = std::numeric_limits<int32_t>::min();
    const std::pair<float, int32_t> cases[] = {{0.0f, 0},    {1.0f, 1},   {1.5f, 1},         {1.99f, 1},
                                               {2.0f, 2},    {7.9f, 7},   {-0.5f, 0},        {-1.5f, -1},
                                               {std::nanf(""), 0}, {inf, most}, {-inf, least}, {3e9f, most},
                                               {-3e9f, least}};
    // Truncation goes toward zero, so 1.99 gives 1 and -1.5 gives -1. NaN gives 0, infinities and
    // ±3e9 saturate to the int32 limits, and only 1 sets the TriPlanar bit.
    for (const auto& c : cases) {
        Slot slot;
        slot.params.textureMappingMode.value[0] = c.first;
        MaterialRecord out;
        materialResolveForObject(slot.params, out);
        EXPECT_EQ(out.mappingMode, c.second) << c.first;
        EXPECT_EQ((materialPropertiesGPUMake(out).flags & 0x400u) != 0, c.second == 1) << c.first;
    }
}

TEST_F(MaterialTableTest, ResolveTakesTheSlotsOwnSettings)
{
    auto albedo = fakeTexture(21, true);
    auto roughness = fakeTexture(22, false);
    // Texture names are looked up in CurrentStorage. A name with no texture, or an empty name,
    // leaves that slot null.
    ResourceManagerStorage::AddTexture(CurrentStorage, "albedo", albedo.get());
    ResourceManagerStorage::AddTexture(CurrentStorage, "mr", roughness.get());
    Slot slot;
    MaterialOverrideParams& p = slot.params;
    p.diffuse.value[0] = 0.5f;
    p.emissive.value[2] = 2.0f;
    p.roughness.value[0] = 0.3f;
    p.flat.value[0] = 0.6f;
    p.ssr.value[0] = 0.4f;
    p.visible.value[0] = 1.0f;
    p.textureMappingMode.value[0] = 1.0f;
    p.triplanarScale.value[1] = 4.0f;
    p.shadowmapBias.value[0] = 0.005f;
    p.albedoTexture.text = "albedo";
    p.metallicRoughnessTexture.text = "mr";
    p.normalTexture.text = "missing";

    MaterialRecord out;
    // Switches read as on or off, so 0.6 counts as on and 0.4 as off. Bias, scale and colours are
    // copied as they stand.
    materialResolveForObject(p, out);
    EXPECT_EQ(out.diffuse[0], 0.5f);
    EXPECT_EQ(out.emissive[2], 2.0f);
    EXPECT_EQ(out.roughness, 0.3f);
    EXPECT_EQ(out.flat, 1);
    EXPECT_EQ(out.ssr, 0);
    EXPECT_EQ(out.visible, 1);
    EXPECT_EQ(out.mappingMode, 1);
    EXPECT_EQ(out.triplanarScale[1], 4.0f);
    EXPECT_EQ(out.shadowmapBias, 0.005f);
    EXPECT_EQ(out.albedoTexture, albedo.get());
    EXPECT_EQ(out.metallicRoughnessTexture, roughness.get());
    EXPECT_EQ(out.normalTexture, nullptr);
    EXPECT_EQ(out.emissiveTexture, nullptr);
}

TEST_F(MaterialTableTest, ResolveTakesWhatALinkedMaterialNodeOverrides)
{
    auto nodeAlbedo = fakeTexture(31, true);
    auto slotAlbedo = fakeTexture(32, true);
    ResourceManagerStorage::AddTexture(CurrentStorage, "node albedo", nodeAlbedo.get());
    ResourceManagerStorage::AddTexture(CurrentStorage, "slot albedo", slotAlbedo.get());
    Slot node;
    node.params.diffuse.value[1] = 0.75f;
    node.params.albedoTexture.text = "node albedo";
    node.params.reflective.value[0] = 1.0f;
    MaterialResourceRecord published;
    published.name = "Material Nodes/Gold";
    published.overrideParams = &node.params;
    ASSERT_TRUE(ResourceManagerStorage::Insert(CurrentStorage, &published));

    struct Case {
        bool properties;
        bool textures;
        float green;
        const GFXAPI::Texture* albedo;
    };
    const Case cases[] = {
        {true, true, 0.75f, nodeAlbedo.get()},
        {false, true, 0.25f, nodeAlbedo.get()},
        {true, false, 0.75f, slotAlbedo.get()},
        {false, false, 0.25f, slotAlbedo.get()},
    };
    // overrideProperties decides whether the colours come from the node, and overrideTextures
    // decides whether its textures do, each independently. reflective is set on the node, yet the
    // record keeps the slot's 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.properties << c.textures);
        published.overrideProperties = c.properties;
        published.overrideTextures = c.textures;
        Slot slot;
        slot.params.materialOverride.text = "Material Nodes/Gold";
        slot.params.diffuse.value[1] = 0.25f;
        slot.params.albedoTexture.text = "slot albedo";
        MaterialRecord out;
        materialResolveForObject(slot.params, out);
        EXPECT_EQ(out.diffuse[1], c.green);
        EXPECT_EQ(out.albedoTexture, c.albedo);
        // Switches always come from the slot itself.
        EXPECT_EQ(out.reflective, 0);
    }

    // A name that is not a material resource leaves the slot's own settings.
    Slot slot;
    // This name belongs to a texture (type 15), not a material resource (type 17). The lookup logs
    // the mismatch and the slot's own colour is kept.
    slot.params.materialOverride.text = "slot albedo";
    slot.params.diffuse.value[1] = 0.25f;
    LogCapture log;
    MaterialRecord out;
    materialResolveForObject(slot.params, out);
    EXPECT_EQ(out.diffuse[1], 0.25f);
    EXPECT_TRUE(log.contains("Resource <slot albedo> found but with different type. Found: 15, requested: 17"))
        << log.dump();
    // The published record lives on the stack, so it must leave the storage before the test
    // returns.
    ResourceManagerStorage::Remove(CurrentStorage, &published);
}

// The demo shows each capability where it should act, and every section
// moves: the whole program plays the bundled production, and a copy of it in
// which those capabilities are switched off (every link from their components
// removed), and pictures of each section at times within it are taken from
// both, on a held clock. Where a capability acts the pictures differ
// measurably; where none acts they stay alike; two pictures of a section five
// seconds apart differ where its moving object is; at each time the project
// whose range holds it is shown. The pictures are kept as PNG artefacts.

#include "support/demo_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A part of the picture in fractions of its size.
struct Region {
    double left, top, right, bottom;
};

// The mean absolute difference of two pictures over a region, per channel
// and pixel (0 to 255), on a grid of every second pixel.
double regionDifference(const DemoPicture& a, const DemoPicture& b, const Region& r)
{
    double sum = 0.0;
    int count = 0;
    for (int y = int(a.height * r.top); y < int(a.height * r.bottom); y += 2) {
        for (int x = int(a.width * r.left); x < int(a.width * r.right); x += 2) {
            for (int c = 0; c < 3; ++c)
                sum += std::abs(a.channel(x, y, c) - b.channel(x, y, c));
            count += 3;
        }
    }
    return count ? sum / count : 0.0;
}

// Mean colour of a region (0 to 255 per channel), on a grid of every second pixel.
struct Colour {
    double r = 0.0, g = 0.0, b = 0.0;

    double value() const { return std::max({r, g, b}); }
    double saturation() const { return value() > 0.0 ? (value() - std::min({r, g, b})) / value() : 0.0; }
    // In degrees, 0 red, 120 green, 240 blue.
    double hue() const
    {
        const double chroma = value() - std::min({r, g, b});
        if (chroma <= 0.0)
            return 0.0;
        double h = value() == r ? std::fmod((g - b) / chroma + 6.0, 6.0) : value() == g ? (b - r) / chroma + 2.0
                                                                                        : (r - g) / chroma + 4.0;
        return h * 60.0;
    }
};

Colour meanColour(const DemoPicture& picture, const Region& r)
{
    Colour mean;
    int count = 0;
    for (int y = int(picture.height * r.top); y < int(picture.height * r.bottom); y += 2) {
        for (int x = int(picture.width * r.left); x < int(picture.width * r.right); x += 2) {
            mean.r += picture.channel(x, y, 0);
            mean.g += picture.channel(x, y, 1);
            mean.b += picture.channel(x, y, 2);
            ++count;
        }
    }
    if (count) {
        mean.r /= count;
        mean.g /= count;
        mean.b /= count;
    }
    return mean;
}

// At 230 s the ball's shadow covers most of the red box of the raytrace
// section. The mirror floor shows that part of the box red, as the box shows
// on screen: the same hue, and the floor's own grey may thin its saturation
// and brightness by no more than half. (A hit in shadow lit by nothing shows
// the floor's grey.) The two regions hold the same points of the box's front
// face, directly and in the mirror.
void expectTheMirrorShowsTheRedBoxInItsOwnColour(const DemoPicture& at)
{
    const Colour box = meanColour(at, {0.479, 0.535, 0.552, 0.59});
    const Colour mirrored = meanColour(at, {0.479, 0.694, 0.552, 0.75});
    std::printf("[ mirror   ] box %.0f,%.0f,%.0f, its reflection %.0f,%.0f,%.0f\n", box.r, box.g, box.b, mirrored.r,
                mirrored.g, mirrored.b);
    ASSERT_GT(box.saturation(), 0.5) << "the box is red on screen";
    const double hueApart = std::abs(std::remainder(mirrored.hue() - box.hue(), 360.0));
    EXPECT_LT(hueApart, 15.0);
    EXPECT_GT(mirrored.saturation(), 0.5 * box.saturation());
    EXPECT_GT(mirrored.value(), 0.5 * box.value());
}

// Mean luminance of a region (0 to 255, Rec. 709 weights), on a grid of every second pixel.
double meanLuminance(const DemoPicture& picture, const Region& r)
{
    const Colour c = meanColour(picture, r);
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// At 262 s the voxel copy of the white box stands right of the boxes, its
// cubes coloured by the voxels of the faces they copy. Every cube-sized
// block of the copy is lit about as the box's face on screen: a side no
// light reaches, voxelized black, made whole rows and columns of dark cubes
// (a third of the box's luminance) where the box itself shows grey.
void expectTheVoxelCopyLitAsTheBox(const DemoPicture& at)
{
    const double box = meanLuminance(at, {0.23, 0.42, 0.36, 0.66});
    double darkest = 255.0;
    Region where{};
    for (int row = 0; row < 12; ++row) {
        for (int column = 0; column < 15; ++column) {
            const Region block{0.555 + 0.01 * column, 0.35 + 0.016 * row, 0.565 + 0.01 * column, 0.366 + 0.016 * row};
            const double luminance = meanLuminance(at, block);
            if (luminance < darkest) {
                darkest = luminance;
                where = block;
            }
        }
    }
    std::printf("[ voxels   ] box %.0f, the copy's darkest block %.0f at %.3f,%.3f\n", box, darkest, where.left,
                where.top);
    ASSERT_GT(box, 100.0) << "the white box is lit on screen";
    EXPECT_GT(darkest, 0.65 * box) << "a dark block of cubes at " << where.left << "," << where.top;
}

// A parameter of a component set to a value that switches something off.
struct Setting {
    std::string component;
    std::string parameter;
    double value;
};

struct Capability {
    std::string name;
    std::string project;
    // Switched off: every link from these components is removed, and these
    // parameters set.
    std::vector<std::string> components;
    Region acts;        // where the capability shows
    double difference;  // at least this mean difference there
    std::vector<Setting> settings = {};
};

struct Section {
    std::string name;
    DemoShot shot;
    std::vector<Capability> capabilities;
    Region still;  // where nothing switched off acts
};

const std::vector<Section>& sections()
{
    static const std::vector<Section> list = {
        {"sample", {20.0},
         {{"twist and noise vertex modifiers on the torus", "sample", {"Twist", "Noise"}, {0.30, 0.30, 0.43, 0.52}, 1.2},
          {"the logo drawn by the 2D image effect", "sample", {"Logo"}, {0.72, 0.76, 0.95, 0.92}, 15.0}},
         {0.02, 0.55, 0.25, 0.70}},
        // Post effects act on the whole picture: no part of it stays alike,
        // and each region also shows the other effects' absence.
        {"signal", {76.5},
         {{"heat and ink from the G-buffer texture generators in a custom post effect", "signal", {"Ink"},
           {0.20, 0.20, 0.80, 0.80}, 15.0},
          {"displacement by a custom texture generator, masked by a custom texture modifier", "signal", {"Shimmer"},
           {0.35, 0.25, 0.65, 0.75}, 15.0},
          {"scanlines and the logo of a texture resource in an external post effect", "signal", {"Screen"},
           {0.75, 0.86, 0.95, 0.94}, 40.0},
          {"a group spun by a linear value, carrying a wobbling knot and a null's moon", "signal", {"Spin", "Wobble"},
           {0.33, 0.25, 0.60, 0.50}, 20.0},
          {"the logo panel's picture turned by a UV vertex modifier", "signal", {"Logo Turn"},
           {0.41, 0.12, 0.59, 0.30}, 15.0},
          {"the logo panel embossed by a displace vertex modifier", "signal", {"Emboss"}, {0.41, 0.12, 0.59, 0.30},
           15.0},
          {"the pebble bumped by a texture-displace vertex modifier", "signal", {"Bumps"}, {0.42, 0.47, 0.58, 0.73},
           12.0},
          {"depth and contours read from the scene's image through an image-buffer node", "signal", {"Scene Image"},
           {0.0, 0.38, 1.0, 0.52}, 25.0}},
         {0.0, 0.0, 0.0, 0.0}},
        // The white sphere stands on a pale floor: without it the region
        // loses a pale disc and the contact shadow at its foot.
        {"occlusion", {100.0},
         {{"the ray-marched sphere", "occlusion", {"Raymarcher"}, {0.67, 0.47, 0.78, 0.67}, 5.0},
          {"contact shadows of ambient occlusion on the floor before the boxes", "occlusion", {},
           {0.30, 0.72, 0.62, 0.80}, 10.0, {{"Sceneplayer", "Screen Space Ambient Occlusion", 0.0}}}},
         {0.02, 0.85, 0.25, 0.98}},
        // Built up over 4.5 s in steps of 0.3 s, a picture each: the ribbons,
        // sampled once a frame, are straight strands between the steps' points
        // (demo_frames plays the last 1.5 s at 20 frames a second for the
        // README's pictures; here that would be 60 more frames a run).
        {"particles", {140.0, 4.5, 0.3},
         {{"ribbons of the curl-noise swarm born on the core", "particles", {"Ribbons"}, {0.30, 0.25, 0.72, 0.80}, 10.0},
          {"blended sparks from the pillars' instances", "particles", {"Spark Glow"}, {0.354, 0.30, 0.40, 0.74}, 20.0},
          // The strands in front of the core lie differently from run to run (17.6 to 21.9 seen).
          {"the core's glow", "particles", {"Glow"}, {0.46, 0.42, 0.54, 0.58}, 12.0}},
         // The floor right of the pillars, across the spot's edge: the spot
         // throws the ribbons' shadows to the lower left, where their strands
         // lie differently from run to run (the dead slots that win an
         // emitter's count, and with them the strands' seeds, go by the order
         // the GPU's threads run in).
         {0.70, 0.85, 0.95, 0.98}},
        {"instancing", {170.0},
         {{"logo drawn by the image generator", "instancing", {"Logo Cubes"}, {0.33, 0.09, 0.68, 0.33}, 40.0},
          {"beads scattered over a torus by the geometry generator", "instancing", {"Surface Scatter"},
           {0.14, 0.20, 0.27, 0.36}, 25.0},
          {"points on the outlines a shadow-map capture sees", "instancing", {"Top View"}, {0.20, 0.33, 0.78, 0.47}, 12.0},
          {"the shards' mirror image made on the GPU", "instancing", {"Mirror"}, {0.23, 0.62, 0.42, 0.95}, 15.0}},
         {0.85, 0.02, 0.98, 0.20}},
        {"models", {200.0},
         {{"four-point ramp along the skinned strip", "models", {"Ramp"}, {0.39, 0.15, 0.51, 0.85}, 15.0}},
         {0.70, 0.80, 0.95, 0.95}},
        {"raytrace", {230.0},
         {{"the ball reflected in the mirror floor by the ray tracer", "raytrace", {}, {0.52, 0.76, 0.68, 0.98}, 25.0,
           {{"Raytracer", "enabled", 0.0}}}},
         {0.02, 0.02, 0.20, 0.15}},
        {"voxels", {262.0},
         {{"the glowing box's light carried by the voxel grids", "voxels", {}, {0.33, 0.40, 0.385, 0.55}, 4.0,
           {{"Voxelizer", "enabled", 0.0}}},
          {"a copy of the boxes in cubes at the voxels' colours", "voxels", {"Voxel Cubes"}, {0.56, 0.33, 0.77, 0.55},
           30.0},
          {"fog over the floor from the voxel grids", "voxels", {"Fog Sheets"}, {0.10, 0.66, 0.50, 0.80}, 5.0}},
         {0.02, 0.02, 0.20, 0.15}},
    };
    return list;
}

// Two pictures of a section five seconds apart, the later one at `later`,
// and where its moving object is: a camera or an object on keys.
struct Motion {
    std::string section;
    DemoShot later;
    Region moves;
};

const std::vector<Motion>& motions()
{
    static const std::vector<Motion> list = {
        {"sample", {25.0}, {0.50, 0.10, 0.80, 0.60}},
        {"sample_dusk", {45.0}, {0.55, 0.10, 0.90, 0.60}},
        {"signal", {76.5}, {0.33, 0.25, 0.60, 0.50}},
        {"occlusion", {105.0}, {0.66, 0.45, 0.78, 0.68}},
        // The later picture is the section's, whose particles have a history.
        {"particles", {140.0, 4.5, 0.3}, {0.30, 0.20, 0.70, 0.80}},
        {"instancing", {170.0}, {0.20, 0.50, 0.80, 1.00}},
        {"models", {200.0}, {0.30, 0.05, 0.55, 0.90}},
        {"raytrace", {230.0}, {0.45, 0.15, 0.75, 0.60}},
        {"voxels", {262.0}, {0.38, 0.40, 0.55, 0.66}},
        {"the ending", {295.0}, {0.50, 0.10, 0.80, 0.60}},
    };
    return list;
}

// Removes every link from the named components' outputs in a project of the
// copy; a parameter that loses its link also loses the resource it named.
void switchOff(const std::string& assets, const Capability& capability)
{
    const std::string path = assets + "projects/" + capability.project + "/graph.json";
    std::ifstream in(path);
    json graph = json::parse(in);
    std::set<uint64_t> outputs;
    for (const json& component : graph["components"]) {
        const std::string& name = component["name"].get_ref<const std::string&>();
        if (std::find(capability.components.begin(), capability.components.end(), name) != capability.components.end())
            for (const json& output : component["outputs"])
                outputs.insert(output["id"].get<uint64_t>());
    }
    ASSERT_EQ(outputs.empty(), capability.components.empty()) << capability.name << ": no such component in " << path;
    for (const Setting& setting : capability.settings) {
        bool set = false;
        for (json& component : graph["components"])
            if (component["name"] == setting.component)
                for (json& variable : component["variables"]["variables"])
                    if (variable["name"] == setting.parameter) {
                        variable["value"]["v"] = setting.value;
                        set = true;
                    }
        ASSERT_TRUE(set) << capability.name << ": no parameter " << setting.parameter << " of " << setting.component;
    }
    std::function<void(json&, uint64_t)> clearResource = [&](json& branch, uint64_t uuid) {
        if (branch.contains("variables"))
            for (json& variable : branch["variables"])
                if (variable.value("uuid", uint64_t(0)) == uuid && variable["type"] == 10)
                    variable["value"]["resource_name"] = "";
        if (branch.contains("children"))
            for (json& child : branch["children"])
                clearResource(child, uuid);
    };
    for (json& component : graph["components"]) {
        if (!component.contains("inputs"))
            continue;
        for (json& input : component["inputs"]) {
            if (!input.contains("outputs"))
                continue;
            json kept = json::array();
            for (const json& link : input["outputs"])
                if (!outputs.count(link.get<uint64_t>()))
                    kept.push_back(link);
            if (kept.size() != input["outputs"].size() && input.contains("cvar_uuid"))
                clearResource(component["variables"], input["cvar_uuid"].get<uint64_t>());
            input["outputs"] = kept;
        }
    }
    std::ofstream(path) << graph.dump(2);
}

// Plays the demo from `assets` and answers its pictures at the shots' times,
// taken latest first so that every jump of the clock goes back in time (the
// clock first stands at the end). Each is kept as an artefact named after the
// time and `label`.
std::map<double, DemoPicture> playDemo(const std::string& folder, const std::string& label, std::vector<DemoShot> shots)
{
    TempDir dir;
    copyBundledAssets(dir.path(), folder);
    std::sort(shots.begin(), shots.end(), [](const DemoShot& a, const DemoShot& b) { return a.seconds > b.seconds; });
    std::map<double, DemoPicture> pictures;
    ProcessResult result = runProcessWhile(
        DEMOTOOL_EXECUTABLE, demoArguments(), dir.path(), heldClockEnvironment(dir),
        [&](int pid, const std::function<bool()>& ended) {
            if (frameLoopStarted(dir, ended)) {
                WindowFrames frames;
                moveDemoClock(pid, dir, 309.9, frames, ended);
                for (const DemoShot& shot : shots)
                    pictures[shot.seconds] = showDemoTime(pid, dir, shot, frames, ended);
            }
            kill(pid, SIGINT);
            if (!waitFor(ended, [] { return false; }, 120))
                kill(pid, SIGKILL);
        });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    fs::create_directories(DEMOTOOL_ARTEFACT_DIR);
    for (const auto& [seconds, picture] : pictures)
        if (!picture.pixels.empty())
            writeDemoPicture(fmt::format("{}/demo_{}_at_{:.1f}s.png", DEMOTOOL_ARTEFACT_DIR, label, seconds), picture, 2);
    return pictures;
}

// Times along the timeline and the project whose range holds each (the
// sections are cut cleanly, none overlaps).
struct RangeTime {
    double seconds;
    std::string project;
};

const std::vector<RangeTime>& rangeTimes()
{
    static const std::vector<RangeTime> times = {
        {20, "sample"},     {32, "sample_dusk"}, {50, "sample_dusk"}, {75, "signal"},
        {94, "occlusion"},  {140, "particles"},  {170, "instancing"}, {200, "models"},
        {230, "raytrace"},  {262, "voxels"},     {300, "sample"}};
    return times;
}

std::vector<DemoShot> sectionShots()
{
    std::vector<DemoShot> shots;
    for (const Section& section : sections())
        shots.push_back(section.shot);
    return shots;
}

// One run of the production takes every picture both tests need.
class DemoSections : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::vector<DemoShot> shots = sectionShots();
        for (const Motion& motion : motions()) {
            shots.push_back(motion.later);
            shots.push_back(DemoShot{motion.later.seconds - 5.0});
        }
        for (const RangeTime& time : rangeTimes())
            shots.push_back(DemoShot{time.seconds});
        // A time of a section, a motion or a range is taken once, with the
        // section's lead where it has one.
        std::stable_sort(shots.begin(), shots.end(),
                         [](const DemoShot& a, const DemoShot& b) { return a.seconds < b.seconds; });
        shots.erase(std::unique(shots.begin(), shots.end(),
                                [](const DemoShot& a, const DemoShot& b) { return a.seconds == b.seconds; }),
                    shots.end());
        on = new std::map<double, DemoPicture>(playDemo(DEMOTOOL_SOURCE_DIR "/assets", "on", shots));
    }
    static void TearDownTestSuite()
    {
        delete on;
        on = nullptr;
    }
    static const DemoPicture& picture(double seconds) { return on->at(seconds); }

    static std::map<double, DemoPicture>* on;
};

std::map<double, DemoPicture>* DemoSections::on = nullptr;

}  // namespace

TEST_F(DemoSections, EachCapabilityShowsWhereItActs)
{
    TempDir copy;
    const std::string assets = copyBundledAssets(copy.path());
    for (const Section& section : sections())
        for (const Capability& capability : section.capabilities)
            switchOff(assets, capability);
    const std::map<double, DemoPicture> off = playDemo(assets, "off", sectionShots());

    for (const Section& section : sections()) {
        SCOPED_TRACE(section.name);
        const DemoPicture& a = picture(section.shot.seconds);
        const DemoPicture& b = off.at(section.shot.seconds);
        ASSERT_FALSE(a.pixels.empty()) << "no settled picture of the demo";
        ASSERT_FALSE(b.pixels.empty()) << "no settled picture with the capabilities off";
        for (const Capability& capability : section.capabilities) {
            const double difference = regionDifference(a, b, capability.acts);
            std::printf("[ section  ] %s: %s: %.1f\n", section.name.c_str(), capability.name.c_str(), difference);
            EXPECT_GT(difference, capability.difference) << capability.name;
        }
        if (section.still.right <= section.still.left)
            continue;
        const double still = regionDifference(a, b, section.still);
        std::printf("[ section  ] %s: elsewhere: %.1f\n", section.name.c_str(), still);
        EXPECT_LT(still, 3.0) << "where nothing switched off acts";
    }
    // What the ray tracer shows keeps the colour of what it reflects (here, and
    // not in a test of its own, which would play the production once more).
    {
        SCOPED_TRACE("raytrace: the mirror floor");
        expectTheMirrorShowsTheRedBoxInItsOwnColour(picture(230.0));
    }

    {
        SCOPED_TRACE("voxels: the voxel copy");
        expectTheVoxelCopyLitAsTheBox(picture(262.0));
    }

    // The README's picture, re-made on purpose.
    const char* update = std::getenv("DEMOTOOL_UPDATE_REFERENCES");
    if (update && std::string(update) == "1" && !picture(76.5).pixels.empty())
        writeDemoPicture(DEMOTOOL_SOURCE_DIR "/docs/demo.png", picture(76.5), 2);
}

// The demo along its timeline: at each time the window shows the project
// whose range holds it. The sample is blue-grey over its ground and the dusk
// project red; every other project shows a picture of its own, unlike the
// sample's and unlike each other's; the voxels project shows its fog.
TEST_F(DemoSections, EachTimeShowsTheProjectWhoseRangeHoldsIt)
{
    for (const RangeTime& time : rangeTimes()) {
        SCOPED_TRACE(fmt::format("{} s, {}", time.seconds, time.project));
        const DemoPicture& shown = picture(time.seconds);
        ASSERT_FALSE(shown.pixels.empty()) << "no settled picture";
        if (time.project == "voxels") {
            EXPECT_TRUE(voxelFogSeen(shown)) << "no fog from the voxel grids";
        }
        if (time.project == "sample") {
            EXPECT_LT(shown.warmth(), -10.0) << "red minus blue over the ground";
            continue;
        }
        if (time.project == "sample_dusk") {
            EXPECT_GT(shown.warmth(), 20.0) << "red minus blue over the ground";
            continue;
        }
        // Compared with the sample's last picture and with the other projects of their own.
        for (const RangeTime& other : rangeTimes()) {
            const bool compared = other.project == "sample" ? other.seconds == 300
                                                            : other.project != "sample_dusk" && other.project != time.project;
            if (compared) {
                EXPECT_GT(pictureDifference(shown, picture(other.seconds)), 0.1)
                    << "alike the picture of " << other.project << " at " << other.seconds << " s";
            }
        }
    }
}

// Every section moves: a camera or an object on keys.
TEST_F(DemoSections, TwoPicturesFiveSecondsApartDifferWhereTheSectionMoves)
{
    for (const Motion& motion : motions()) {
        SCOPED_TRACE(motion.section);
        const DemoPicture& earlier = picture(motion.later.seconds - 5.0);
        const DemoPicture& later = picture(motion.later.seconds);
        ASSERT_FALSE(earlier.pixels.empty() || later.pixels.empty()) << "no settled picture";
        const double difference = regionDifference(earlier, later, motion.moves);
        std::printf("[ motion   ] %s: %.1f\n", motion.section.c_str(), difference);
        EXPECT_GT(difference, 5.0) << "the section stands still";
    }
}


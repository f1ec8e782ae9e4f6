#include "components/particles/particlemodifierprimitiveconstraintfx.h"

#include "../../renderer/link_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Nodes with a "modifier" input and output, of a given class.
class WalkTest : public ::testing::Test {
protected:
    PayloadSource* node(int32_t typeId, const std::string& name)
    {
        PayloadSource* made = project.source(name);
        made->typeId = typeId;
        made->AddInput("modifier", {PinType::ParticleModifier}, true);
        made->offer(PinType::ParticleModifier, nullptr);
        made->RebuildPinLists();
        return made;
    }
    static int32_t out(PayloadSource* source) { return source->outputs.front()->id; }
    static void link(PayloadSource* to, PayloadSource* from) { LinkProject::link(to->inputs.front(), out(from)); }

    LinkProject project;
};

constexpr int32_t kContainer = 11;
constexpr int32_t kConstraint = 23;

}  // namespace

TEST_F(WalkTest, FindsEveryContainerDownstreamInComponentOrder)
{
    PayloadSource* start = node(kConstraint, "start");
    PayloadSource* second = node(kConstraint, "second");
    PayloadSource* first = node(kContainer, "first");
    PayloadSource* other = node(kContainer, "other");
    link(first, start);
    link(second, start);
    link(other, second);
    // Two containers, one through a chain. Depth first in the project's
    // order: "second" comes before "first", so the chain's container does too.
    EXPECT_EQ(particleConstraintFindContainers(out(start)), (std::vector<EngineComponent*>{other, first}));
    EXPECT_EQ(particleConstraintFindContainers(out(first)), std::vector<EngineComponent*>{});
}

TEST_F(WalkTest, ADiamondListsItsContainerTwiceAndACycleEnds)
{
    PayloadSource* start = node(kConstraint, "start");
    PayloadSource* left = node(kConstraint, "left");
    PayloadSource* right = node(kConstraint, "right");
    PayloadSource* pool = node(kContainer, "pool");
    link(left, start);
    link(right, start);
    link(pool, left);
    link(pool, right);
    EXPECT_EQ(particleConstraintFindContainers(out(start)), (std::vector<EngineComponent*>{pool, pool}));

    // left -> right -> left: the walk ends and still finds the container.
    link(left, right);
    link(right, left);
    const std::vector<EngineComponent*> found = particleConstraintFindContainers(out(start));
    EXPECT_GE(found.size(), 2u);
    for (EngineComponent* component : found)
        EXPECT_EQ(component, pool);
    // A cycle with no container at all.
    PayloadSource* a = node(kConstraint, "a");
    PayloadSource* b = node(kConstraint, "b");
    link(a, b);
    link(b, a);
    EXPECT_TRUE(particleConstraintFindContainers(out(a)).empty());
}

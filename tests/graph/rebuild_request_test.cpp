#include "graph/rebuild_request.h"

#include <gtest/gtest.h>

namespace {
// Program requests until the rebuild, or -1 when none comes within the limit.
int requestsUntilRebuild(RebuildRequest& request, int limit = 200)
{
    for (int i = 1; i <= limit; ++i) {
        if (RebuildRequest::Consume(request))
            return i;
    }
    return -1;
}
}  // namespace

TEST(RebuildRequest, FirstTextBuildsAtOnceLaterChangesWaitFiftyRequests)
{
    RebuildRequest request;
    EXPECT_EQ(requestsUntilRebuild(request), -1);

    RebuildRequest::Set(request, "A");
    EXPECT_EQ(request.countdown, 1);
    EXPECT_EQ(request.overrideSource, "A");
    EXPECT_EQ(requestsUntilRebuild(request), 1);
    EXPECT_EQ(request.countdown, 0);

    // An unchanged text changes nothing, also while a countdown runs.
    RebuildRequest::Set(request, "A");
    EXPECT_EQ(request.countdown, 0);
    RebuildRequest::Set(request, "B");
    EXPECT_EQ(request.countdown, 50);
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(RebuildRequest::Consume(request));
    RebuildRequest::Set(request, "B");
    EXPECT_EQ(request.countdown, 20);

    // A new text restarts the count.
    RebuildRequest::Set(request, "C");
    EXPECT_EQ(request.countdown, 50);
    EXPECT_EQ(requestsUntilRebuild(request), 50);
    EXPECT_EQ(request.overrideSource, "C");

    // An empty text is a change too; the rebuild then gets no override block.
    RebuildRequest::Set(request, "");
    EXPECT_EQ(request.countdown, 50);
    EXPECT_TRUE(request.overrideSource.empty());
    EXPECT_EQ(requestsUntilRebuild(request), 50);
    // After an empty text, the next text counts as a first one.
    RebuildRequest::Set(request, "D");
    EXPECT_EQ(request.countdown, 1);
}

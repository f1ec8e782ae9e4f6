/*
 * Set arms a countdown when the text changes; Consume steps it down once per request and fires
 * when it runs out.
 */
#include "graph/rebuild_request.h"

namespace {
constexpr int32_t kFirstTextDelay = 1;
constexpr int32_t kChangeDelay = 50;
}  // namespace

void RebuildRequest::Set(RebuildRequest& request, std::string_view text)
{
    if (request.overrideSource == text)
        return;
    request.countdown = request.overrideSource.empty() ? kFirstTextDelay : kChangeDelay;
    request.overrideSource.assign(text);
}

bool RebuildRequest::Consume(RebuildRequest& request)
{
    // From 50, calls step it down to 1 answering false; the 50th call answers true and clears it.
    if (request.countdown > 1) {
        --request.countdown;
        return false;
    }
    if (request.countdown == 1) {
        request.countdown = 0;
        return true;
    }
    return false;
}

/*
 * Holds at most one save-path request in a global slot, giving each a rising serial; answering or
 * cancelling empties the slot.
 */
#include "engine/path_prompt.h"

#include <memory>
#include <utility>

namespace {

std::unique_ptr<PathPromptRequest> g_pending;
uint64_t g_serial = 0;

}  // namespace

void pathPromptRequest(PathPromptRequest request)
{
    request.serial = ++g_serial;
    g_pending = std::make_unique<PathPromptRequest>(std::move(request));
}

PathPromptRequest* pathPromptPending()
{
    return g_pending.get();
}

void pathPromptAnswer(const std::string& path)
{
    // The request is moved out before accept runs, so a request that accept makes lands in the
    // slot and survives.
    std::unique_ptr<PathPromptRequest> answered = std::move(g_pending);
    if (answered && !path.empty() && answered->accept)
        answered->accept(path);
}

void pathPromptCancel()
{
    g_pending.reset();
}

// "sequencer.json": timeline settings, project ranges and the keyframes of
// the current project's components, read and written again.

#include "app/keyframes.h"
#include "app/sequence.h"
#include "app/sequencer_file.h"
#include "fuzz_components.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Project* project = freshFuzzProject();
    ProjectList = {project};
    // Two keyable components with the ids the seeds use.
    struct Ids {
        uint64_t component, gain, position;
    };
    for (const Ids& ids : {Ids{1001, 11, 0x1234567890ABCDEFull}, Ids{1002, 21, 22}}) {
        auto* component = new FuzzComponent("c" + std::to_string(ids.component), 36, false);
        component->uuid = ids.component;
        component->gain.uuid = ids.gain;
        component->position.uuid = ids.position;
        project->components->push_back(component);
    }
    fuzzWriteProjectFile("sequencer.json", fuzzText(data, size));
    if (SequencerManager::Load("projects/fuzz/sequencer.json"))
        SequencerManager::Save(fuzzFolder() + "projects/fuzz/saved.json");
    keyframeTracks.clear();
    delete globalSequence;
    globalSequence = nullptr;
    freshFuzzProject();
    return 0;
}

/*
 * Each Update appends one RecordedFrame to a vector the caller owns: the current project's name
 * (empty without one), the timestep's time, and the probe's answer (0 without a probe).
 * deleteComponents frees every component of the given projects, recorders included, and empties
 * their lists.
 */
#pragma once

// A component that notes each evaluation of its project's graph: the
// project, the frame's time and what `probe` answers at that moment.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/project.h"

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

struct RecordedFrame {
    std::string project;
    float time = 0.0f;
    float probe = 0.0f;

    // Compares all three fields, the floats exactly, so expected frames must match the recorded
    // times and probes exactly.
    bool operator==(const RecordedFrame&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RecordedFrame& frame)
{
    return out << frame.project << " at " << frame.time << " s (" << frame.probe << ")";
}

class FrameRecorder : public EngineComponent {
public:
    // The frames vector is held by reference and must outlive the recorder; probe may be left
    // empty.
    FrameRecorder(std::vector<RecordedFrame>& frames, std::function<float()> probe = nullptr)
        : EngineComponent(0, "recorder"), m_frames(frames), m_probe(std::move(probe)), m_tree("recorder", nullptr)
    {
    }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return false; }
    void Update(RenderList&, const Timestep& timestep) override
    {
        m_frames.push_back({CurrentProject ? CurrentProject->name : "", timestep.time, m_probe ? m_probe() : 0.0f});
    }

private:
    std::vector<RecordedFrame>& m_frames;
    std::function<float()> m_probe;
    CvarTreeNode m_tree;
};

// The components of the projects, recorders among them, deleted.
inline void deleteComponents(std::initializer_list<Project*> projects)
{
    for (Project* project : projects) {
        for (EngineComponent* component : *project->components)
            delete component;
        // Emptied after deletion so the project keeps no pointers to freed components.
        project->components->clear();
    }
}

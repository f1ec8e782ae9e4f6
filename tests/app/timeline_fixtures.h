/*
 * KeyedComponent builds its own parameter tree in its constructor by making the tree's root
 * current and registering three Cvars into it, and it records every change notice in `changed`.
 * TimelineTest saves ProjectList and CurrentProject in SetUp, empties the list and clears the
 * timeline globals; TearDown deletes the components of every project made through addProject,
 * restores the saved list and current project, and clears the timeline again. Components are
 * created with addComponent and belong to their project's list until TearDown or destroyComponent
 * frees them. setKeys and keyFrames write and read keys only through SetKeyframeValue and
 * FindKeyframeTrack.
 */
#pragma once
// A component with a few keyable parameters (one in a sub-branch) that
// records the change notices it gets, and a fixture that gives each test its
// own project list, a fresh timeline and cleared timeline settings.

#include "app/keyframes.h"
#include "app/sequence.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/project.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class KeyedComponent : public EngineComponent {
public:
    explicit KeyedComponent(std::string name, int32_t typeId = 36) : EngineComponent(typeId, std::move(name))
    {
        // The root has no parent and takes the component's name; making it current is what makes
        // the register calls below add into this tree.
        tree = std::make_unique<CvarTreeNode>(this->name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterFloat(&gain, "Gain", 0.5f, 0.0f, 2.0f);
        CvarTreeRegisterColor(&color, "Color", {1.0f, 0.5f, 0.25f, 1.0f});
        // Only Position is registered inside the Transform branch; the second pop comes after
        // everything at the root has been registered.
        CvarTreePushBranch("Transform");
        CvarTreeRegisterVec3(&position, "Position", {0.0f, 0.0f, 0.0f});
        CvarTreePopBranch();
        CvarTreePopBranch();
        tree->owner = this;
    }

    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    // Notices are appended in the order they arrive and are never cleared here, so a test sees all
    // of them since construction.
    void OnParameterChanged(Cvar* parameter) override { changed.push_back(parameter); }

    Cvar gain;
    Cvar color;
    Cvar position;
    std::unique_ptr<CvarTreeNode> tree;
    std::vector<Cvar*> changed;
};

class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These are saved before the list is cleared so that TearDown can hand the next test the
        // state it found.
        m_savedList = ProjectList;
        m_savedCurrent = CurrentProject;
        ProjectList.clear();
        resetTimeline();
    }

    void TearDown() override
    {
        // Only projects made by addProject are walked here.
        for (Project* project : m_projects) {
            for (EngineComponent* component : *project->components)
                delete component;
            // The list is cleared after the deletes so that the project is left holding no freed
            // pointers.
            project->components->clear();
        }
        ProjectList = m_savedList;
        // A null saved current project is left as it is.
        if (m_savedCurrent)
            MakeProjectCurrent(m_savedCurrent);
        // This runs a second time so that no sequence or timeline flag set by this test reaches
        // the next one.
        resetTimeline();
        SequencerShiftHeld = nullptr;
    }

    static void resetTimeline()
    {
        delete globalSequence;
        globalSequence = nullptr;
        export_variables = false;
        syncToAudio = false;
        preview_selected_layer = false;
        audio_track_name.clear();
        // The frame being edited goes back to 0.
        editFrame = 0;
    }

    // Appended to ProjectList and made current.
    Project* addProject(const std::string& name)
    {
        Project* project = CreateProject(name);
        ProjectList.push_back(project);
        m_projects.push_back(project);
        MakeProjectCurrent(project);
        return project;
    }

    KeyedComponent* addComponent(Project* project, const std::string& name, int32_t typeId = 36)
    {
        // The new component is owned through the project's list.
        auto* component = new KeyedComponent(name, typeId);
        project->components->push_back(component);
        return component;
    }

    // Removes the component from its project and destroys it.
    static void destroyComponent(Project* project, EngineComponent* component)
    {
        // The pointer is erased before the delete, so the list never holds a freed component.
        std::erase(*project->components, component);
        delete component;
    }

    static void setKeys(Cvar* parameter, const std::vector<std::pair<int32_t, float>>& keys)
    {
        for (auto [frame, value] : keys)
            SetKeyframeValue(parameter, frame, {value, 0.0f, 0.0f, 0.0f});
    }

    static std::vector<int32_t> keyFrames(const Cvar* parameter)
    {
        std::vector<int32_t> frames;
        // With no track for the parameter the result is empty; otherwise frames come in the
        // track's stored order.
        if (const KeyframeTrack* track = FindKeyframeTrack(parameter)) {
            for (const Keyframe& key : track->keys)
                frames.push_back(key.frame);
        }
        return frames;
    }

private:
    std::vector<Project*> m_savedList;
    Project* m_savedCurrent = nullptr;
    std::vector<Project*> m_projects;
};

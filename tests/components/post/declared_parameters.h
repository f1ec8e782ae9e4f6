#pragma once
// A component's parameters, row by row in declaration order, against a table
// of what the user sees: name, kind, default, range and flags.

#include "graph/component.h"
#include "graph/cvar.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct DeclaredParameter {
    const char* name;
    CvarType type;
    std::array<float, 4> value = {};  // floats (the first) and colours
    float min = 0.0f;                 // floats
    float max = 0.0f;
    bool keyframable = false;
    int32_t resourceKind = 0;  // resources
    std::string text = {};     // texts and resource names
    bool textEditor = true;    // texts
    bool labelOnly = false;
};

// A row of the table made from another, under another name.
inline DeclaredParameter declaredAs(DeclaredParameter row, const char* name)
{
    row.name = name;
    return row;
}

inline void expectDeclared(EngineComponent& component, const std::vector<DeclaredParameter>& table)
{
    const std::vector<Cvar*>& cvars = component.GetParameterTree()->cvars;
    ASSERT_EQ(cvars.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const Cvar& cvar = *cvars[i];
        const DeclaredParameter& expected = table[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(cvar.name, expected.name);
        EXPECT_EQ(cvar.type, expected.type);
        EXPECT_EQ(bool(cvar.keyframable), expected.keyframable);
        switch (expected.type) {
        case CvarType::Float:
            EXPECT_EQ(cvar.value[0], expected.value[0]);
            EXPECT_EQ(cvar.min, expected.min);
            EXPECT_EQ(cvar.max, expected.max);
            break;
        case CvarType::Color:
            for (size_t c = 0; c < 4; ++c)
                EXPECT_EQ(cvar.value[c], expected.value[c]) << c;
            break;
        case CvarType::Resource:
            EXPECT_EQ(cvar.resourceType, expected.resourceKind);
            EXPECT_EQ(cvar.text, expected.text);
            break;
        case CvarType::Text:
            EXPECT_EQ(cvar.text, expected.text);
            EXPECT_EQ(bool(cvar.textEditor), expected.textEditor);
            EXPECT_EQ(bool(cvar.labelOnly), expected.labelOnly);
            break;
        default:
            ADD_FAILURE() << "no check for this kind";
        }
    }
}

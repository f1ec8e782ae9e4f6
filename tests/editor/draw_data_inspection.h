#pragma once
// Reading back what editor code drew: the images of a window's draw list (in
// draw order, with their rectangles and texture coordinates) and its callbacks.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

struct DrawnImage {
    intptr_t texture = 0;
    ImVec2 min;
    ImVec2 max;
    ImVec2 uvMin;  // texture coordinates at min and at max
    ImVec2 uvMax;
};

struct DrawnCommand {
    ImDrawCallback callback = nullptr;  // set for a callback command
    DrawnImage image;                   // otherwise
};

inline const ImDrawList* drawListOf(const char* window)
{
    ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
        if (std::string(data->CmdLists[i]->_OwnerName) == window)
            return data->CmdLists[i];
    }
    return nullptr;
}

// Callbacks and the commands that draw textures other than the font atlas.
inline std::vector<DrawnCommand> drawnCommands(const char* window)
{
    std::vector<DrawnCommand> commands;
    const ImDrawList* list = drawListOf(window);
    if (!list)
        return commands;
    const ImTextureID font = ImGui::GetIO().Fonts->TexID;
    for (const ImDrawCmd& command : list->CmdBuffer) {
        DrawnCommand drawn;
        if (command.UserCallback) {
            drawn.callback = command.UserCallback;
            commands.push_back(drawn);
            continue;
        }
        if (command.TextureId == font || command.ElemCount == 0)
            continue;
        auto vertexAt = [&](unsigned int i) -> const ImDrawVert& {
            return list->VtxBuffer[int(command.VtxOffset + list->IdxBuffer[int(command.IdxOffset + i)])];
        };
        const ImDrawVert& first = vertexAt(0);
        drawn.image.texture = reinterpret_cast<intptr_t>(command.TextureId);
        drawn.image.min = drawn.image.max = first.pos;
        drawn.image.uvMin = drawn.image.uvMax = first.uv;
        for (unsigned int i = 0; i < command.ElemCount; ++i) {
            const ImDrawVert& vertex = vertexAt(i);
            if (vertex.pos.x <= drawn.image.min.x && vertex.pos.y <= drawn.image.min.y) {
                drawn.image.min = vertex.pos;
                drawn.image.uvMin = vertex.uv;
            }
            if (vertex.pos.x >= drawn.image.max.x && vertex.pos.y >= drawn.image.max.y) {
                drawn.image.max = vertex.pos;
                drawn.image.uvMax = vertex.uv;
            }
        }
        commands.push_back(drawn);
    }
    return commands;
}

inline std::vector<DrawnImage> drawnImages(const char* window)
{
    std::vector<DrawnImage> images;
    for (const DrawnCommand& command : drawnCommands(window)) {
        if (!command.callback)
            images.push_back(command.image);
    }
    return images;
}

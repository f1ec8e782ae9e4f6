#pragma once
// Two small editor windows: "Graph Node Toolbox", one button per creatable
// component type (by category) that adds a component to the working
// project's graph, and "Graph Render Passes", the render entries of the last
// graph evaluation.

void DrawGraphToolWindows();

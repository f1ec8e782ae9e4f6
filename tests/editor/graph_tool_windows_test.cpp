#include "editor/graph_tool_windows.h"

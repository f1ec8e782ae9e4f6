#include "editor/node_editor.h"

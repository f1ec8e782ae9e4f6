#include "renderer/material_table.h"

int32_t materialTableCount = -1;

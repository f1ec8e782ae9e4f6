#pragma once
// The texture generators, modifiers and resource nodes put their factories
// into the type table's rows; the graph can create them only after this ran.

void textureComponentsRegister();

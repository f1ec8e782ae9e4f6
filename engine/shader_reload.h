#pragma once
// Hot reload: a program is rebuilt from its stage origins and its own define
// set into the same ShaderProgram object, so every holder draws with the new
// code from its next use. A failed rebuild keeps the old GL program running
// and watches the files of the failed attempt, so the next save tries again.

#include "engine/shader.h"

struct ResourceWatch;

// The watch callback of every program file; the key is the program.
void shaderReloadCallback(ResourceWatch* watch, void* program);
// True when the program's error flag is clear afterwards.
bool shaderReloadProgram(ShaderProgram* program);
// Watches every file of the program anew, from its current state (clones).
void shaderRegisterProgramFiles(ShaderProgram* program);

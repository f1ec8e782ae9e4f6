#pragma once
// The particle component classes' rows of the component type table.

// Gives the rows of the particle container, emitters, modifiers and renderers
// their factories. Start-up, before any project is loaded.
void particleComponentsRegister();

#pragma once
// The instancing component classes' rows of the component type table.

// Gives the replicator, the instancing generators and the instance
// randomizer their factories. Start-up, before any project is loaded.
void instancingComponentsRegister();

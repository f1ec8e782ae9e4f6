#pragma once
// The component classes put their factories into the type table's rows; the
// graph can create a class only after this ran.

void RegisterComponentFactories();

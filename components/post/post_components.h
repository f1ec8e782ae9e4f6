#pragma once
// The post-processing classes put their factories into the type table's rows;
// the graph can create them only after this ran.

void postComponentsRegister();

#pragma once
// The command line, kept for the whole run. Options are looked up each time
// they are needed, compared without regard to case; argument 0 is never compared.

#include <string>

void ArgsStore(int argc, char** argv);

bool ArgPresent(const char* name);
// Index of the argument after the first occurrence of the name among arguments
// 1..count-2 (the last argument never has a value); 0 when there is none.
int ArgValueIndex(const char* name);
// The argument at ArgValueIndex, or the empty text.
std::string ArgValue(const char* name);

int ArgCount();
const char* ArgAt(int index);

#pragma once
// The compact form in which the model importer process hands an imported
// model back: little-endian counts and arrays between a magic word and an end
// mark. The reader trusts nothing: every count is held against the bytes
// that are left before anything is allocated, and trailing bytes are a fault.

#include "scene/imported_model.h"

#include <string>
#include <string_view>

void modelWireEncode(const ImportedModel& model, std::string& out);

// False with the reason ("truncated in mesh 2", "unknown version 3") when the
// bytes are not one whole model; `model` is then unspecified.
bool modelWireDecode(std::string_view bytes, ImportedModel& model, std::string& why);

#pragma once
// The name-to-buffer maps every renderer starts from: the shared light and
// material arrays, and the blocks of a geometry (its attribute buffers and
// information block). A map is a value built per draw or dispatch.

#include "engine/api/binding.h"

#include <string>

struct Geometry;

// "MaterialPropertiesDataBuffer" and "MaterialPropertiesDataBuffer.materials"
// (both the "MaterialProperties" buffer) and "LightPropertiesBuffer"; entries
// whose buffer does not exist yet (before deferredLoadPrograms) are left out.
BufferBindings bufferBindingsStandard();
BufferBindings bufferBindingsCopy(const BufferBindings& bindings);
void bufferBindingsDestroy(BufferBindings& bindings);
// A name that exists is replaced. Buffer entries bind the whole buffer as it
// is now: a buffer resized later needs its entry added again.
void bufferBindingsAdd(BufferBindings& bindings, const std::string& name, const GFXAPI::BufferBinding& binding);
// Inline data: copied into the frame's constant buffer when bound, so it has
// to stay valid until then.
void bufferBindingsAddInline(BufferBindings& bindings, const std::string& name, const void* data, uint32_t size);
// Each attribute buffer under its name, then "GeometryInformationBuffer".
BufferBindings& bufferBindingsAddGeometryInfo(BufferBindings& bindings, Geometry& geometry);
// The same entries with every name prefixed, for programs that read two geometries.
void geometryInformationBufferSetup(Geometry& geometry, BufferBindings& bindings, const std::string& prefix);

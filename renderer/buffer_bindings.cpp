/*
 * Builds name-keyed binding maps: the shared material and light buffers, inline CPU data, and a
 * geometry's attribute buffers with its information block. A later entry with an existing name
 * replaces the earlier one.
 */
#include "renderer/buffer_bindings.h"

#include "renderer/deferred_programs.h"
#include "scene/geometry.h"

BufferBindings bufferBindingsStandard()
{
    BufferBindings bindings;
    if (const GFXAPI::Buffer* materials = deferredPrograms.materialProperties) {
        bufferBindingsAdd(bindings, "MaterialPropertiesDataBuffer", GFXAPI::bindingFromBuffer(materials));
        // The same material buffer is bound under both names.
        bufferBindingsAdd(bindings, "MaterialPropertiesDataBuffer.materials", GFXAPI::bindingFromBuffer(materials));
    }
    if (const GFXAPI::Buffer* lights = deferredPrograms.lightProperties)
        bufferBindingsAdd(bindings, "LightPropertiesBuffer", GFXAPI::bindingFromBuffer(lights));
    return bindings;
}

BufferBindings bufferBindingsCopy(const BufferBindings& bindings)
{
    return bindings;
}

void bufferBindingsDestroy(BufferBindings& bindings)
{
    // Swapping with an empty temporary leaves `bindings` empty, and the old entries go with the
    // temporary.
    BufferBindings().swap(bindings);
}

void bufferBindingsAdd(BufferBindings& bindings, const std::string& name, const GFXAPI::BufferBinding& binding)
{
    bindings[name] = binding;
}

void bufferBindingsAddInline(BufferBindings& bindings, const std::string& name, const void* data, uint32_t size)
{
    // Only the pointer and the size are stored here. The data is read later, when the binding is
    // used.
    bufferBindingsAdd(bindings, name, GFXAPI::BufferBinding{GFXAPI::BUFFER_BINDING_CPU_DATA, data, size, 0});
}

BufferBindings& bufferBindingsAddGeometryInfo(BufferBindings& bindings, Geometry& geometry)
{
    // An empty prefix gives the plain names.
    geometryInformationBufferSetup(geometry, bindings, "");
    return bindings;
}

void geometryInformationBufferSetup(Geometry& geometry, BufferBindings& bindings, const std::string& prefix)
{
    // Attribute i pairs with buffer i, up to the shorter list, so unmatched entries on either side
    // get no binding.
    for (size_t i = 0; i < geometry.attributes.size() && i < geometry.buffers.size(); ++i)
        bufferBindingsAdd(bindings, prefix + geometry.attributes[i].name,
                          GFXAPI::bindingFromBuffer(geometry.buffers[i]));
    // This is added last, so it replaces an attribute of the same prefixed name.
    bufferBindingsAdd(bindings, prefix + "GeometryInformationBuffer", GFXAPI::bindingFromBuffer(geometry.infoBuffer));
}

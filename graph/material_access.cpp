/*
 * Holds the installed MaterialAccess in a global pointer and forwards name and lookup calls to it,
 * answering empty or null while none is installed.
 */
#include "graph/material_access.h"

namespace {
MaterialAccess* g_materialAccess = nullptr;
}  // namespace

void materialAccessInstall(MaterialAccess* access)
{
    g_materialAccess = access;
}

MaterialAccess* materialAccessGet()
{
    return g_materialAccess;
}

const std::string& materialAccessName(const Material* material)
{
    // Static, so the returned reference stays valid after the call.
    static const std::string empty;
    if (!material || !g_materialAccess)
        return empty;
    return g_materialAccess->GetMaterialName(material);
}

Material* materialAccessFind(const std::string& rootName, const std::string& materialName)
{
    if (!g_materialAccess)
        return nullptr;
    return g_materialAccess->FindMaterial(rootName, materialName);
}

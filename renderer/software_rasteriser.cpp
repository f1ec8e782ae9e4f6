/*
 * Checks the GL renderer string once, on first call, for three Mesa software renderer names; a
 * null string counts as hardware.
 */
#include "renderer/software_rasteriser.h"

#include <glbinding/gl/gl.h>

#include <string_view>

using namespace gl;

bool rendererSoftwareRasteriser()
{
    static const bool software = [] {
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        // A null string becomes an empty view, so none of the searches match.
        const std::string_view name = renderer ? renderer : "";
        return name.find("llvmpipe") != std::string_view::npos || name.find("softpipe") != std::string_view::npos ||
               name.find("swrast") != std::string_view::npos;
    }();
    return software;
}

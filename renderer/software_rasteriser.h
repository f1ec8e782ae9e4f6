#pragma once
// Whether the GL context renders on the processor (Mesa's llvmpipe, softpipe
// or swrast), where a few passes take another path. Asked of the current
// context once per process.

bool rendererSoftwareRasteriser();

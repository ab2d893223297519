// The entry point of the SVG engine library: its table of librsvg functions.
#include "Platform/Svg/SvgEngine.h"

#include "Platform/EngineLibrary.h"

QUORVELAI_ENGINE_ENTRY(svg, Platform::SvgEngine)
{
    static const Platform::SvgEngine engine{
        .render = &Platform::SvgPictures::render,
    };
    return &engine;
}

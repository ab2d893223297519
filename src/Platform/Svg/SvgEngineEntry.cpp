// The entry point of the SVG engine library: its table of librsvg functions.
#include "Platform/Svg/SvgEngine.h"

extern "C" __attribute__((visibility("default"))) const Platform::SvgEngine* quorvelai_svg_engine()
{
    static const Platform::SvgEngine engine{
        .render = &Platform::SvgPictures::render,
    };
    return &engine;
}

// Colour codes in copied texts, read whenever the panel shows a text item: any
// text gives a colour with components from 0 to 1, or nothing.

#include <cmath>

#include "Core/Clipboard/ClipboardColorCode.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto color = ClipboardColorCode::fromText(FuzzSupport::textOf(data, size));
    if (!color) {
        return 0;
    }
    for (const double component : {color->red, color->green, color->blue}) {
        FuzzSupport::check(std::isfinite(component) && component >= 0 && component <= 1,
                           "a colour component outside 0...1");
    }
    return 0;
}

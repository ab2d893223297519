// The program's side of SvgPictures: the SVG engine library is loaded the
// first time an SVG is drawn. When it cannot be loaded (the reason is
// logged), no SVG is drawn.
#include "Platform/SvgPictures.h"

#include "Platform/EngineLibrary.h"
#include "Platform/Svg/SvgEngine.h"

namespace Platform::SvgPictures {

namespace {

constexpr std::size_t sniffedBytes = 4096;

const SvgEngine* engine()
{
    return EngineLibrary::table<SvgEngine>("svg");
}

}  // namespace

std::optional<ImageCodec::Image> render(std::string_view bytes, int side)
{
    return engine() ? engine()->render(bytes, side) : std::nullopt;
}

bool looksLikeSVG(std::string_view bytes)
{
    const std::string_view head = bytes.substr(0, sniffedBytes);
    // The first element's name, after any declaration, comments and doctype.
    std::size_t at = 0;
    while ((at = head.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = head.substr(at + 1);
        if (rest.starts_with("?") || rest.starts_with("!")) {
            ++at;
            continue;
        }
        return rest.starts_with("svg") && rest.size() > 3 &&
               std::string_view(" \t\r\n/>").find(rest[3]) != std::string_view::npos;
    }
    return false;
}

}  // namespace Platform::SvgPictures

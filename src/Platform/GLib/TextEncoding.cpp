#include "Platform/TextEncoding.h"

#include <glib.h>

namespace Platform {

std::optional<std::string> textInEncoding(std::string_view bytes, const char* encoding)
{
    gsize written = 0;
    gchar* converted = g_convert(bytes.data(), gssize(bytes.size()), "UTF-8", encoding, nullptr, &written, nullptr);
    if (converted == nullptr) {
        return std::nullopt;
    }
    std::string text(converted, written);
    g_free(converted);
    return text;
}

}  // namespace Platform

// The one JSON reader for disk, network and pages: any text gives a value or
// nothing without exhausting the stack, a value never nests deeper than the
// limit, and a value written back reads the same.

#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "Platform/JsonReader.h"

namespace {

// Deepest nesting of arrays and objects in `value`, counted without recursion.
std::size_t depthOf(const nlohmann::json& value)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) {
            continue;
        }
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *current) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

void checkRead(std::string_view text, Platform::JsonLimits limits)
{
    const auto value = Platform::readJson(text, limits);
    if (!value) {
        return;
    }
    FuzzSupport::check(text.size() <= limits.maxBytes, "a text longer than the limit was read");
    FuzzSupport::check(depthOf(*value) <= limits.maxDepth, "a value nests deeper than the limit");
    const auto again = Platform::readJson(value->dump(), limits);
    FuzzSupport::check(again.has_value(), "a value written back cannot be read");
    FuzzSupport::check(*again == *value, "a value written back reads different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = FuzzSupport::textOf(data, size);
    checkRead(text, Platform::JsonLimits{});
    checkRead(text, Platform::JsonLimits{.maxDepth = 4, .maxBytes = 256});
    return 0;
}

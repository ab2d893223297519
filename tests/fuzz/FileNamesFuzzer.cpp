// Names that come from outside: a download's suggested name, a dropped file's
// name. Whatever the name, the cleaned one is a single usable file name in
// the folder it is meant for, and the name rules split and join losslessly.

#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/Support/FileNames.h"
#include "FuzzSupport.h"

namespace {

constexpr std::size_t maxNameBytes = 255;

void checkNameRules(std::string_view name)
{
    const std::string last = FileNames::lastPathComponent(name);
    FuzzSupport::check(last == "/" || last.find('/') == std::string::npos, "a last path component holds a slash");
    const FileNames::SplitName split = FileNames::splitExtension(name);
    FuzzSupport::check(split.base + FileNames::dotted(split.extension) == name,
                       "a name split at its extension does not join back");
}

void checkDownloadName(std::string_view suggested)
{
    const std::string name = ClipboardDropCacheService::normalizedDownloadFileName(suggested);
    FuzzSupport::check(!name.empty(), "a download name cleans to an empty name");
    FuzzSupport::check(name != "." && name != "..", "a download name cleans to . or ..");
    FuzzSupport::check(name.find('/') == std::string::npos, "a cleaned download name holds a slash");
    FuzzSupport::check(name.find('\0') == std::string::npos, "a cleaned download name holds a NUL");
    FuzzSupport::check(name.size() <= maxNameBytes, "a cleaned download name is longer than 255 bytes");

    const auto& folder = FuzzSupport::emptyHome().cacheHome();
    const auto destination = ClipboardDropCacheService::uniqueDestinationURL(name, folder);
    FuzzSupport::check(destination.parent_path() == folder, "a download lands outside its folder");
    FuzzSupport::check(destination.filename().string().size() <= maxNameBytes,
                       "a unique download name is longer than 255 bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view name = FuzzSupport::textOf(data, size);
    checkNameRules(name);
    checkDownloadName(name);
    return 0;
}

// The clipboard history's index.json, as read at launch and before every
// change: whatever the file holds, reading it ends with a list or nothing, and
// a list that was read is written back and reads the same.

#include "Core/Clipboard/ClipboardHistoryItem.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto items = ClipboardHistoryIndex::decode(FuzzSupport::textOf(data, size));
    if (!items) {
        return 0;
    }
    for (const auto& item : *items) {
        for (const auto& payload : item.payloads) {
            FuzzSupport::check(ClipboardHistoryPayload::isValidFileName(payload.fileName),
                               "a payload file name other than payload-<digits>.bin was read");
        }
    }
    const auto again = ClipboardHistoryIndex::decode(ClipboardHistoryIndex::encode(*items));
    FuzzSupport::check(again.has_value(), "a written index cannot be read back");
    FuzzSupport::check(*again == *items, "a written index reads back different");
    return 0;
}

#pragma once

#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Features/DropShelf/ClipboardDropThumbnailStack.h"

class ClipboardDropShelfView;
class FilePreviewOpenService;

// The drop shelf as the clipboard panel's third page: its view over the
// panel store, a double click opening the file where it belongs, and the
// popup's convert, compress and resize going to the store.
namespace ClipboardDropShelfPage {

struct Services {
    ClipboardPanelStore& store;
    ClipboardPanelScrollResetCenter& scrollResetCenter;
    Platform::Clock& clock;
    FileThumbnailCache& thumbnailCache;
    Platform::Thumbnailer& thumbnailer;
    // Must outlive the page.
    FilePreviewOpenService& previewOpenService;
};

// A managed view, not yet targeted by a drag.
ClipboardDropShelfView* make(const Services& services);

}  // namespace ClipboardDropShelfPage

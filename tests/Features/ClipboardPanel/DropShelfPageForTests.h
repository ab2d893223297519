#pragma once

#include <filesystem>
#include <functional>

#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/FilePreviewOpenService.h"
#include "Core/DropShelf/FileThumbnailCache.h"
#include "Features/ClipboardPanel/ClipboardPanelTabView.h"
#include "Features/DropShelf/ClipboardDropShelfPage.h"
#include "Features/DropShelf/ClipboardDropShelfView.h"
#include "Platform/Thumbnailer.h"

namespace ClipboardPanelTest {

// The drop shelf's page as the application hands it to the panel, over the
// test's store and clock, with the process's thumbnails; its files open
// nowhere.
inline std::function<ClipboardPanelTabView::DropPage()> dropShelfPage(ClipboardPanelStore& store,
                                                                      Platform::Clock& clock)
{
    return [&store, &clock] {
        class NoOpener final : public FilePreviewOpenService::Opener {
            void openWithDefaultApplication(const std::filesystem::path&) override {}
            void showInPreview(const std::filesystem::path&) override {}
        };
        static NoOpener opener;
        static FilePreviewOpenService previewOpenService(opener);
        ClipboardDropShelfView* shelf = ClipboardDropShelfPage::make({
            .store = store,
            .scrollResetCenter = ClipboardPanelScrollResetCenter::shared(),
            .clock = clock,
            .thumbnailCache = FileThumbnailCache::shared(),
            .thumbnailer = Platform::Thumbnailer::system(),
            .previewOpenService = previewOpenService,
        });
        return ClipboardPanelTabView::DropPage{
            .widget = shelf,
            .setDropTargeted = [shelf](bool targeted) { shelf->setDropTargeted(targeted); },
        };
    };
}

// The shelf the panel shows as its third page.
inline ClipboardDropShelfView& dropShelfView(ClipboardPanelTabView& view)
{
    return dynamic_cast<ClipboardDropShelfView&>(view.page(ClipboardPanelTab::drop));
}

}  // namespace ClipboardPanelTest

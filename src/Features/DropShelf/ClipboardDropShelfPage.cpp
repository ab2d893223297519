/*
 * Builds the drop shelf view for the clipboard panel: the view reads the panel store, a
 * double-clicked file opens through the preview service, and the popup's transform choices go back
 * into the store by operation kind. The returned view is managed, so the container it is added to
 * owns it.
 */
#include "Features/DropShelf/ClipboardDropShelfPage.h"

#include <type_traits>
#include <variant>

#include "Core/DropShelf/FilePreviewOpenService.h"
#include "Features/DropShelf/ClipboardDropShelfView.h"

namespace ClipboardDropShelfPage {

namespace {

// The shelf popup's choice for the entry, as the store's transform of it.
void transformDropItem(ClipboardPanelStore& store, const std::string& id,
                       const ClipboardDropTransformOperation& operation)
{
    // Any alternative other than Convert and Compress reaches the final else, so it must carry a
    // scale field for this to compile.
    std::visit(
        [&](const auto& choice) {
            using Choice = std::decay_t<decltype(choice)>;
            if constexpr (std::is_same_v<Choice, ClipboardDropTransformOperation::Convert>) {
                store.convertDropItem(id, choice.target);
            } else if constexpr (std::is_same_v<Choice, ClipboardDropTransformOperation::Compress>) {
                store.compressDropItem(id, choice.strength);
            } else {
                store.resizeDropItem(id, choice.scale);
            }
        },
        operation.value);
}

}  // namespace

ClipboardDropShelfView* make(const Services& services)
{
    FilePreviewOpenService& previewOpenService = services.previewOpenService;
    // The openFile lambda and the transform handler capture the service and the store by
    // reference, so both must outlive the view.
    auto* shelf = Gtk::make_managed<ClipboardDropShelfView>(
        false, services.store, services.scrollResetCenter,
        ClipboardDropThumbnailServices{
            .thumbnailCache = services.thumbnailCache,
            .thumbnailer = services.thumbnailer,
            .clock = services.clock,
            .openFile =
                [&previewOpenService](const std::filesystem::path& file) { previewOpenService.openPreferred(file); },
        });
    shelf->setTransformHandler(
        [&store = services.store](const std::string& id, const ClipboardDropTransformOperation& operation) {
            transformDropItem(store, id, operation);
        });
    return shelf;
}

}  // namespace ClipboardDropShelfPage

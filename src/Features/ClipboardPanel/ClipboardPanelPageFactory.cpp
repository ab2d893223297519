#include "Features/ClipboardPanel/ClipboardPanelPageFactory.h"

#include <type_traits>
#include <variant>

#include "Features/ClipboardPanel/ClipboardRegisteredListView.h"

namespace ClipboardPanelPageFactory {

namespace {

// The shelf popup's choice for the entry, as the store's transform of it.
void transformDropItem(ClipboardPanelStore& store, const std::string& id,
                       const ClipboardDropTransformOperation& operation)
{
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

ClipboardPanelTabView::Environment tabViewEnvironment(const Services& services)
{
    ClipboardPanelStore& panelStore = services.panelStore;
    ClipboardPanelScrollResetCenter& scrollResetCenter = services.history.scrollResetCenter;
    return ClipboardPanelTabView::Environment{
        .store = &panelStore,
        .scrollResetCenter = &scrollResetCenter,
        .clock = &services.history.clock,
        .makeRegisteredPage =
            [&panelStore, &scrollResetCenter](std::function<void()> onCopied) {
                return makeRegisteredList(std::move(onCopied), panelStore, scrollResetCenter);
            },
        .makeHistoryPage = [history = services.history](std::function<void()> onCopied) {
            return makeHistoryList(std::move(onCopied), history);
        },
        .thumbnailCache = services.thumbnailCache,
        .thumbnailer = services.thumbnailer,
        .previewOpenService = services.previewOpenService,
        .transformDropItem =
            [&panelStore](const std::string& id, const ClipboardDropTransformOperation& operation) {
                transformDropItem(panelStore, id, operation);
            },
    };
}

Gtk::Widget* makeRegisteredList(std::function<void()> onCopied, ClipboardPanelStore& store,
                                ClipboardPanelScrollResetCenter& scrollResetCenter)
{
    return Gtk::make_managed<ClipboardRegisteredListView>(std::move(onCopied), store, scrollResetCenter);
}

Gtk::Widget* makeHistoryList(std::function<void()> onCopied, ClipboardHistoryListEnvironment environment)
{
    return Gtk::make_managed<ClipboardHistoryListView>(std::move(onCopied), std::move(environment));
}

}  // namespace ClipboardPanelPageFactory

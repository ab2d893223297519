// The memo pad's memo-tabs.json, read once at launch: whatever the file holds,
// the store starts with the eight tabs, one selected, and a document for each;
// what it then writes reads back as the same state. The same text handed in
// as a page's document message must leave a document for its tab.

#include "Core/Memo/MemoStore.h"
#include "FakeClock.h"
#include "FuzzSupport.h"
#include "TestFiles.h"

namespace {

struct MemoState {
    std::vector<MemoTab> tabs;
    MemoTab selectedTab;
    std::set<std::int64_t> textTabIDs;
    std::vector<std::string> documents;

    bool operator==(const MemoState&) const = default;
};

MemoState stateOf(const MemoStore& store)
{
    MemoState state{store.tabs(), store.selectedTab(), store.textTabIDs(), {}};
    for (const MemoTab& tab : MemoTab::fixedTabs()) {
        state.documents.push_back(store.blocksJSONString(tab));
    }
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = FuzzSupport::textOf(data, size);
    const auto& home = FuzzSupport::emptyHome();
    const Platform::AppPaths paths = home.appPaths();
    TestSupport::FakeClock clock;

    TestSupport::writeFile(paths.applicationSupportDirectory() / MemoStore::folderName / MemoStore::fileName, text);
    MemoStore loaded(paths, clock);
    const MemoState state = stateOf(loaded);
    FuzzSupport::check(MemoStore::normalizedTabs(state.tabs) == state.tabs, "the loaded tab order is not normalised");
    FuzzSupport::check(MemoTab::isFixedID(state.selectedTab.id), "the loaded selection is not one of the tabs");

    loaded.saveNow();
    MemoStore reloaded(paths, clock);
    FuzzSupport::check(stateOf(reloaded) == state, "the memo file written reads back different");

    reloaded.updateBlocks(text, MemoTab{3}, /*saveImmediately=*/false);
    FuzzSupport::check(MemoStore::isDocument(nlohmann::json::parse(reloaded.blocksJSONString(MemoTab{3}))),
                       "a page's message left a tab without a document");
    return 0;
}

// The global shortcuts on X servers of their own, one without the RECORD
// extension and one with it: the listening check and the keyboard tap are the
// real ones, pointed at that server; the preferences are a real file in the
// test's home.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "FakeClock.h"
#include "Platform/InputMonitoringAccess.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

using TestSupport::PrivateXServer;

class ShortcutWithoutRecordTest : public TestSupport::TestHomeFixture {
protected:
    // The manager of the app, on `server`.
    struct Shortcuts {
        explicit Shortcuts(const std::filesystem::path& preferencesFile, const PrivateXServer& server)
            : preferences(preferencesFile),
              permission([&server] { return Platform::InputMonitoringAccess::isGrantedOn(server.display()); }, {},
                         [](const std::filesystem::path&) { return true; }),
              manager({preferences, pasteboard, clock, permission, sounds, monitor,
                       [&server](const std::string& substitute) {
                           return Platform::GlobalEventTap::create(substitute, server.display());
                       }})
        {
        }

        Platform::Preferences preferences;
        ClipboardTest::FakePasteboard pasteboard;
        TestSupport::FakeClock clock;
        GlobalKeyboardPermissionService permission;
        TypingSoundService sounds{preferences};
        ClipboardHistoryMonitor monitor{pasteboard, clock, [](long) {}};
        GlobalShortcutManager manager;
    };

    std::filesystem::path preferencesFile() const { return home.configHome() / "quorvelai/quorvelai.conf"; }

    // What the preferences file holds; empty when there is none.
    std::string storedPreferences() const { return TestSupport::readFile(preferencesFile()); }
};

TEST_F(ShortcutWithoutRecordTest, NoFeatureTurnsOnWithoutRecordAndNothingIsStored)
{
    PrivateXServer server(PrivateXServer::Options{.recordExtension = false});
    Shortcuts shortcuts(preferencesFile(), server);

    EXPECT_FALSE(shortcuts.manager.enableFunctionKeyPanelShortcut());
    EXPECT_FALSE(shortcuts.manager.enableCommandCTwiceInstantSearchShortcut());
    EXPECT_FALSE(shortcuts.manager.enableTypingSound());
    EXPECT_FALSE(shortcuts.manager.isEventTapRunning());
    EXPECT_FALSE(shortcuts.monitor.isRunning()) << "no clipboard history without the fn-key panel";

    const std::string stored = storedPreferences();
    for (const char* key : {Settings::functionKeyPanelEnabled.key, Settings::commandCTwiceInstantSearchEnabled.key,
                            Settings::typingSoundEnabled.key}) {
        EXPECT_EQ(stored.find(key), std::string::npos) << key << " was stored:\n" << stored;
    }
}

TEST_F(ShortcutWithoutRecordTest, TheFunctionKeyPanelTurnsOnWhereRecordIsOffered)
{
    PrivateXServer server;
    Shortcuts shortcuts(preferencesFile(), server);

    ASSERT_TRUE(shortcuts.manager.enableFunctionKeyPanelShortcut());
    EXPECT_TRUE(shortcuts.manager.isEventTapRunning());
    EXPECT_TRUE(shortcuts.monitor.isRunning());

    // Read back from the file by another reader.
    Platform::Preferences reread(preferencesFile());
    EXPECT_TRUE(reread.getBool(Settings::functionKeyPanelEnabled.key)) << storedPreferences();
}

}  // namespace

#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/textview.h>

#include "Features/InstantSearch/InstantSearchPromptDraft.h"
#include "Shared/Views/GlobalShortcutSettingsPanel.h"
#include "Shared/Views/TextUndoHistory.h"

// The card behind the settings menu's "AI即時検索" row: the switch of the
// Ctrl+C-twice instant search, bound to
// "GlobalShortcutPreference.commandCTwiceInstantSearchEnabled" and started and
// stopped through the shortcut manager; under it the editor of the prompt
// template the search sends. The editor holds a draft: "保存" stores it (when
// it holds "{text}" and differs from what is stored), "初期値に戻す" puts the
// default into the draft. The draft starts anew each time the card opens.
class InstantSearchSettingsPopover final : public Gtk::Box {
public:
    static constexpr int width = 380;
    static constexpr int editorHeight = 92;
    static constexpr const char* promptTitle = "プロンプト";
    static constexpr const char* resetTitle = "初期値に戻す";
    static constexpr const char* saveTitle = "保存";

    explicit InstantSearchSettingsPopover(GlobalShortcutSettingsEnvironment environment);
    ~InstantSearchSettingsPopover() override;

    GlobalShortcutSettingsPanel& shortcutPanel() { return panel_; }
    const InstantSearchPromptDraft& promptDraft() const { return draft_; }
    Gtk::Label& promptTitleLabel() { return promptTitle_; }
    Gtk::TextView& promptEditor() { return editor_; }
    Gtk::Label& validationLabel() { return validation_; }
    Gtk::Button& resetButton() { return resetButton_; }
    Gtk::Button& saveButton() { return saveButton_; }

private:
    void handleEditorChange();
    void reset();
    void save();
    void showDraft();
    void refreshPromptSection();

    InstantSearchPromptDraft draft_;
    GlobalShortcutSettingsPanel panel_;
    Gtk::Separator divider_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box promptSection_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Label promptTitle_;
    Gtk::ScrolledWindow editorFrame_;
    Gtk::TextView editor_;
    // Ctrl+Z / Ctrl+Shift+Z in the editor; forgotten when the draft is saved or replaced.
    TextUndoHistory history_{editor_};
    Gtk::Label validation_;
    Gtk::Box buttonRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Button resetButton_;
    Gtk::Button saveButton_;
    bool isShowingDraft_ = false;
    Platform::Preferences& preferences_;
    sigc::connection preferenceConnection_;
};

/*
 * Builds the settings card for the Ctrl+C-twice search. At the top is a shortcut panel, whose
 * enable and disable callbacks go to the shortcut manager. Below it is a prompt section whose
 * editor, message label and buttons mirror an InstantSearchPromptDraft. Edits reach the draft
 * through handleEditorChange, and reset and save change the draft directly. After each of these,
 * refreshPromptSection redraws the CSS classes, the message and the button sensitivity from the
 * draft. showDraft pushes the draft into the editor while muting the change handler, and a
 * preference subscription redraws the section when the stored template changes elsewhere.
 */
#include "Features/InstantSearch/InstantSearchSettingsPopover.h"

#include "Core/InstantSearch/InstantSearchPromptPreference.h"
#include "Core/Settings/SettingsSchema.h"
#include "Shared/Views/TextEditorClickFocus.h"

namespace {

// Ctrl+C twice reaches only X11 windows in a Wayland session; where the
// desktop keeps the search of the latest copy as its own shortcut, its key
// (or the place to choose one) is named.
std::string waylandNote(const GlobalShortcutManager& shortcuts)
{
    std::string note = "Waylandセッションでは、Ctrl+C+CはX11アプリ（XWayland）の操作中にだけ反応します。"
                       "Waylandのアプリでのコピーには届きません。";
    // There are three cases. A bound desktop key is named, and an empty trigger points to the
    // desktop's shortcut settings. With no trigger at all, a sentence is added only when desktop
    // shortcuts are unavailable.
    const auto trigger = shortcuts.desktopTrigger(GlobalShortcutManager::instantSearchShortcutId);
    if (trigger && !trigger->empty()) {
        return note + "最新のコピーでのインスタント検索は、デスクトップのショートカット（" + *trigger +
               "）でどのアプリの操作中でも使えます。";
    }
    if (trigger) {
        return note + "最新のコピーでインスタント検索するキーは、デスクトップのショートカット設定で割り当てられます。";
    }
    if (shortcuts.desktopShortcutsState() == GlobalShortcutManager::DesktopShortcutsState::unavailable) {
        return note + GlobalShortcutSettingsPanel::desktopGivesNoKeysSentence;
    }
    return note;
}

// The key hints name Ctrl, the key that stands for Command on this desktop.
GlobalShortcutSettingsPanel::Configuration commandCTwiceConfiguration(GlobalShortcutManager& shortcuts)
{
    // The lambdas capture the manager by reference, so it has to outlive the panel that keeps this
    // configuration. currentWaylandNote recomputes the note on each call instead of using the
    // fixed waylandNote.
    return {
        .title = "AI即時検索",
        .description = "Ctrl+C+Cで選択テキストをGoogle AI検索します。\nCtrlを押したままCを2連打です。",
        .shortcutTitle = "Ctrl+C+C",
        .width = InstantSearchSettingsPopover::width,
        .stored = Settings::commandCTwiceInstantSearchEnabled,
        .enable = [&shortcuts] { return shortcuts.enableCommandCTwiceInstantSearchShortcut(); },
        .disable = [&shortcuts] { shortcuts.disableCommandCTwiceInstantSearchShortcut(); },
        .refusedMessage = "入力監視を許可すると、他アプリ操作中でもショートカットを検出できます。",
        .fallbackPermissionMessage = "Ctrl+C+Cを使うには入力監視の許可が必要です。",
        .onEnabled = {},
        .waylandNote = {},
        .currentWaylandNote = [&shortcuts] { return waylandNote(shortcuts); },
    };
}

// Adds the class when on is true and removes it otherwise, so the same call both sets and clears a
// state.
void setClass(Gtk::Widget& widget, const char* name, bool on)
{
    auto style = widget.get_style_context();
    if (on) {
        style->add_class(name);
    } else {
        style->remove_class(name);
    }
}

}  // namespace

// draft_ and panel_ take environment.preferences directly. Members are built in declaration order,
// and preferences_ is declared last.
InstantSearchSettingsPopover::InstantSearchSettingsPopover(GlobalShortcutSettingsEnvironment environment)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      draft_(environment.preferences),
      panel_(commandCTwiceConfiguration(environment.shortcuts), environment.preferences, environment.permission,
             environment.clock),
      promptTitle_(promptTitle),
      resetButton_(resetTitle),
      saveButton_(saveTitle),
      preferences_(environment.preferences)
{
    // The panel asks the manager whether the event tap is running, and it refreshes whenever the
    // desktop reports changed shortcuts.
    panel_.setRunningCheck([&shortcuts = environment.shortcuts] { return shortcuts.isEventTapRunning(); });
    environment.shortcuts.signalDesktopShortcutsChanged().connect(
        sigc::mem_fun(panel_, &GlobalShortcutSettingsPanel::refresh));
    get_style_context()->add_class("instant-search-settings-popover");
    set_size_request(width, -1);
    pack_start(panel_, Gtk::PACK_SHRINK);
    pack_start(divider_, Gtk::PACK_SHRINK);

    promptSection_.get_style_context()->add_class("prompt-section");
    promptTitle_.get_style_context()->add_class("prompt-title");
    promptTitle_.set_xalign(0);
    promptSection_.pack_start(promptTitle_, Gtk::PACK_SHRINK);

    // A plain multi-line editor of fixed height inside a thin outline; the
    // text wraps and scrolls inside.
    editorFrame_.get_style_context()->add_class("prompt-editor");
    // With no horizontal scrolling and word-or-character wrapping, long lines wrap. The frame
    // keeps editorHeight (92) and scrolls vertically.
    editorFrame_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    editorFrame_.set_size_request(-1, editorHeight);
    editor_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    // Tab moves the focus instead of inserting a tab character into the template.
    editor_.set_accepts_tab(false);
    editor_.set_left_margin(8);
    editor_.set_right_margin(8);
    editor_.set_top_margin(6);
    editor_.set_bottom_margin(6);
    editorFrame_.add(editor_);
    focusTextViewOnClick(editorFrame_, editor_);
    promptSection_.pack_start(editorFrame_, Gtk::PACK_SHRINK);

    validation_.get_style_context()->add_class("prompt-message");
    validation_.set_xalign(0);
    validation_.set_line_wrap(true);
    validation_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    promptSection_.pack_start(validation_, Gtk::PACK_SHRINK);

    resetButton_.get_style_context()->add_class("prompt-button");
    saveButton_.get_style_context()->add_class("prompt-button");
    saveButton_.get_style_context()->add_class("suggested-action");
    // pack_end places the first packed widget at the far end, so the save button sits rightmost
    // and reset sits to its left.
    buttonRow_.pack_end(saveButton_, Gtk::PACK_SHRINK);
    buttonRow_.pack_end(resetButton_, Gtk::PACK_SHRINK);
    promptSection_.pack_start(buttonRow_, Gtk::PACK_SHRINK);
    pack_start(promptSection_, Gtk::PACK_SHRINK);

    // Fills the editor and sets the message and button states before the change handler is
    // connected.
    showDraft();
    editor_.get_buffer()->signal_changed().connect(
        sigc::mem_fun(*this, &InstantSearchSettingsPopover::handleEditorChange));
    resetButton_.signal_clicked().connect(sigc::mem_fun(*this, &InstantSearchSettingsPopover::reset));
    saveButton_.signal_clicked().connect(sigc::mem_fun(*this, &InstantSearchSettingsPopover::save));
    // The stored template decides what counts as unchanged.
    preferenceConnection_ = Settings::instantSearchPromptTemplate.onChange(
        preferences_, [this](const std::string&) { refreshPromptSection(); });
    show_all();
}

InstantSearchSettingsPopover::~InstantSearchSettingsPopover()
{
    // Without this, a later preference change would call refreshPromptSection on a destroyed card.
    preferenceConnection_.disconnect();
}

void InstantSearchSettingsPopover::handleEditorChange()
{
    // Text written by showDraft would otherwise be read back into the draft. showDraft refreshes
    // the section itself.
    if (isShowingDraft_) {
        return;
    }
    draft_.setText(editor_.get_buffer()->get_text());
    refreshPromptSection();
}

void InstantSearchSettingsPopover::reset()
{
    // Only the draft becomes the default; nothing is stored. If the stored template differs, save
    // becomes available.
    draft_.reset();
    showDraft();
}

void InstantSearchSettingsPopover::save()
{
    if (draft_.save()) {
        // The undo history is cleared only after a successful save. The section is refreshed in
        // every case, so the saved message or the current hint appears.
        history_.clear();
    }
    refreshPromptSection();
}

void InstantSearchSettingsPopover::showDraft()
{
    auto buffer = editor_.get_buffer();
    // The editor text is replaced only when it differs, which keeps the undo history and cursor.
    // For example, a reset while the editor already holds the default replaces nothing.
    if (buffer->get_text() != draft_.text()) {
        isShowingDraft_ = true;
        history_.replaceText(draft_.text());
        isShowingDraft_ = false;
    }
    refreshPromptSection();
}

void InstantSearchSettingsPopover::refreshPromptSection()
{
    // Example: the stored template is custom and the draft was reset to the default. The editor
    // loses "unchanged", reset is disabled because the draft is the default, and save is enabled
    // if the default is valid.
    setClass(editor_, "unchanged", draft_.isUnchanged());
    validation_.set_text(draft_.validationMessage());
    setClass(validation_, "error", draft_.showsValidationError());
    resetButton_.set_sensitive(!draft_.isDefault());
    saveButton_.set_sensitive(draft_.canSave());
}

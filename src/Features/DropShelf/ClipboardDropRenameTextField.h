#pragma once

#include <functional>
#include <string>
#include <vector>

#include <glibmm/refptr.h>
#include <gtkmm/entry.h>
#include <gtkmm/gesturemultipress.h>

// The one-line field that stands in for a shelf entry's name while it is
// renamed. Each beginEdit() starts an edit with the whole text selected; the
// edit ends with one call of `onCommit` on Return or on a mouse press outside
// the field, and with one call of `onCancel` on Escape.
//
// The field is as high as a line of Japanese and Latin text in its font
// (the Japanese face's ascent and descent included), so no stroke below the
// baseline, an underscore's, is cut off. Control characters a paste brings
// (a tab, a line break) are dropped as they come in: a name holds none.
//
// The outside press is seen by a capture-phase gesture on each of the
// application's windows, which never claims the press: the click still
// reaches what was clicked. A press in another window of the application is
// outside.
class ClipboardDropRenameTextField : public Gtk::Entry {
public:
    ClipboardDropRenameTextField(std::function<void()> onCommit, std::function<void()> onCancel);
    ~ClipboardDropRenameTextField() override;

    // Starts a new edit of `text`: the field takes the focus and selects it all.
    void beginEdit(const std::string& text);
    // Ends the edit without a call: its row left rename mode for another reason.
    void endEdit();
    bool isEditing() const { return isEditing_; }

private:
    bool on_key_press_event(GdkEventKey* event) override;
    void on_style_updated() override;
    void fitTextHeight();
    void dropControlCharacters();
    void on_activate() override;
    void focusAndSelectAll();
    void installOutsideClickMonitor();
    void removeOutsideClickMonitor();
    void onPressAnywhere(Gtk::Widget& window, double x, double y);
    void commit();
    void cancel();
    void finish(const std::function<void()>& then);

    std::function<void()> onCommit_;
    std::function<void()> onCancel_;
    bool isEditing_ = false;
    std::vector<Glib::RefPtr<Gtk::GestureMultiPress>> outsideClickMonitors_;
    sigc::connection secondFocusPass_;
};

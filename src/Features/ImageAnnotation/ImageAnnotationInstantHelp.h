#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtkmm/widget.h>

class ImageAnnotationTooltipPresenter;

// Gives a widget with an input window of its own (an event box) the editor's
// instant tooltip: when the pointer enters it, `tooltips` shows the
// text at once next to the pointer; when the pointer leaves its area, or the
// widget is unmapped, that tooltip goes. The text is asked for at each entry.
//
// `windowedChildren` are children with input windows of their own (a
// slider): the pointer passing onto them stays inside, and leaving the area
// from them counts as leaving it.
//
// Returns what to call when the text changed: while its tooltip shows, it
// shows the new text.
std::function<void()> imageAnnotationInstantHelp(ImageAnnotationTooltipPresenter& tooltips, Gtk::Widget& widget,
                                                 std::function<std::string()> text,
                                                 const std::vector<Gtk::Widget*>& windowedChildren = {});
void imageAnnotationInstantHelp(ImageAnnotationTooltipPresenter& tooltips, Gtk::Widget& widget, const std::string& text,
                                const std::vector<Gtk::Widget*>& windowedChildren = {});

#include "Platform/X11/RecordStream.h"

#include <cstring>

#include <glib-unix.h>

#include <X11/XKBlib.h>

#include "Platform/X11/RecordExtension.h"

namespace Platform {

bool RecordStream::start(const std::string& displayName, int firstDeviceEvent, int lastDeviceEvent,
                         bool followKeyboardMapping)
{
    if (isRunning()) {
        return true;
    }
    control_ = XOpenDisplay(displayName.c_str());
    if (control_ == nullptr) {
        return false;
    }
    if (!RecordExtension::isAvailable(control_)) {
        releaseConnections();
        return false;
    }
    data_ = XOpenDisplay(displayName.c_str());
    if (data_ == nullptr) {
        releaseConnections();
        return false;
    }

    XRecordRange* range = XRecordAllocRange();
    if (range == nullptr) {
        releaseConnections();
        return false;
    }
    range->device_events.first = static_cast<unsigned char>(firstDeviceEvent);
    range->device_events.last = static_cast<unsigned char>(lastDeviceEvent);
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    if (context_ == 0) {
        releaseConnections();
        return false;
    }
    // The context must exist on the server before the data connection asks
    // to enable it; a refused creation shows here as an unknown context.
    XSync(control_, False);
    XRecordState* state = nullptr;
    if (!XRecordGetContext(control_, context_, &state)) {
        context_ = 0;
        releaseConnections();
        return false;
    }
    XRecordFreeState(state);

    // The server sends the core MappingNotify only to clients that have not
    // set up XKB, which Xlib does at its first keyboard call: changes of the
    // keyboard are asked for as XKB events.
    xkbEventBase_.reset();
    int xkbOpcode = 0;
    int xkbEventBase = 0;
    int xkbError = 0;
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    if (followKeyboardMapping &&
        XkbQueryExtension(control_, &xkbOpcode, &xkbEventBase, &xkbError, &xkbMajor, &xkbMinor)) {
        constexpr unsigned long changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(control_, XkbUseCoreKbd, changes, changes);
        xkbEventBase_ = xkbEventBase;
    }
    followKeyboardMapping_ = followKeyboardMapping;
    listener_.connected(control_);
    if (!XRecordEnableContextAsync(data_, context_, &RecordStream::onIntercept, reinterpret_cast<XPointer>(this))) {
        XRecordFreeContext(control_, context_);
        context_ = 0;
        releaseConnections();
        return false;
    }
    XFlush(data_);
    watch_ = g_unix_fd_add(ConnectionNumber(data_), G_IO_IN, &RecordStream::onReadable, this);
    return true;
}

void RecordStream::stop()
{
    if (!isRunning()) {
        return;
    }
    g_source_remove(watch_);
    watch_ = 0;
    XRecordDisableContext(control_, context_);
    XRecordFreeContext(control_, context_);
    // Once this returns the server records nothing more for us.
    XSync(control_, False);
    context_ = 0;
    releaseConnections();
}

void RecordStream::releaseConnections()
{
    if (data_ != nullptr) {
        XCloseDisplay(data_);
        data_ = nullptr;
    }
    if (control_ != nullptr) {
        XCloseDisplay(control_);
        control_ = nullptr;
    }
}

void RecordStream::onIntercept(XPointer closure, XRecordInterceptData* data)
{
    auto* stream = reinterpret_cast<RecordStream*>(closure);
    // Besides the recorded events the stream carries its start and end
    // markers (and nothing from clients: none was asked for). What the data
    // connection still reads while it closes is not reported.
    if (stream->isRunning() && data->category == XRecordFromServer && data->data != nullptr &&
        data->data_len * 4 >= sizeof(xEvent)) {
        xEvent event;
        std::memcpy(&event, data->data, sizeof event);
        stream->listener_.recorded(event);
    }
    XRecordFreeData(data);
}

// The control connection hears of the keyboard's changes only. They are read
// before the recorded events that woke the loop, so those are translated with
// the map they were typed on.
void RecordStream::readControlEvents()
{
    bool keyboardChanged = false;
    while (XPending(control_) > 0) {
        XEvent event;
        XNextEvent(control_, &event);
        if (event.type == MappingNotify && event.xmapping.request != MappingPointer) {
            XRefreshKeyboardMapping(&event.xmapping);
            keyboardChanged = true;
        } else if (xkbEventBase_ && event.type == *xkbEventBase_ + XkbEventCode) {
            const int xkbType = reinterpret_cast<const XkbEvent*>(&event)->any.xkb_type;
            keyboardChanged = keyboardChanged || xkbType == XkbNewKeyboardNotify || xkbType == XkbMapNotify;
        }
    }
    if (keyboardChanged) {
        listener_.keyboardMappingChanged(control_);
    }
}

gboolean RecordStream::onReadable(gint, GIOCondition, gpointer self)
{
    auto* stream = static_cast<RecordStream*>(self);
    if (stream->followKeyboardMapping_) {
        stream->readControlEvents();
    }
    // Reads what the socket holds; the intercept callback runs for each reply.
    // A connection the server closed ends in Xlib's I/O error handling, as for
    // every other connection of the process.
    XRecordProcessReplies(stream->data_);
    // The stream may be gone once this returns.
    stream->listener_.repliesRead();
    return G_SOURCE_CONTINUE;
}

}  // namespace Platform

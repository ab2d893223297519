#pragma once

// Platform-internal: device events of the whole X session through the RECORD
// extension, read from the GLib main loop. Only platform sources include this
// header, after any GLib or GDK header (Xlib's macros break glibmm).
#include <optional>
#include <string>

#include <glib.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

namespace Platform {

// What a RecordStream reports to its owner.
class RecordListener {
public:
    // Once the server is known to offer RECORD, before anything is recorded:
    // `control` is free for requests of the owner's own while the stream runs.
    virtual void connected(Display* control) = 0;
    // Each recorded device event, in the server's order, while Xlib reads
    // the replies (nothing may stop the stream here).
    virtual void recorded(const xEvent& event) = 0;
    // After the replies the socket held were read, outside Xlib: the owner
    // may stop the stream or destroy itself (and the stream) here.
    virtual void repliesRead() = 0;
    // The server's keyboard map changed (only for a stream that follows it).
    virtual void keyboardMappingChanged(Display* control) = 0;

protected:
    ~RecordListener() = default;
};

// A range of device events of every client, recorded through RECORD on
// connections of its own and read from the GLib main loop.
class RecordStream {
public:
    explicit RecordStream(RecordListener& listener) : listener_(listener) {}
    ~RecordStream() { stop(); }
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // False when the display cannot be opened (twice) or offers no RECORD.
    bool start(const std::string& displayName, int firstDeviceEvent, int lastDeviceEvent, bool followKeyboardMapping);
    // Nothing is recorded or reported once this returns. Safe to call twice.
    void stop();
    bool isRunning() const { return context_ != 0; }

private:
    static void onIntercept(XPointer closure, XRecordInterceptData* data);
    static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);

    void readControlEvents();
    void releaseConnections();

    RecordListener& listener_;
    bool followKeyboardMapping_ = false;
    std::optional<int> xkbEventBase_;
    // RECORD wants two connections: the context is created and disabled on
    // the control connection, while the enabled context streams its replies
    // on the data connection (which is blocked for anything else meanwhile).
    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    guint watch_ = 0;
};

}  // namespace Platform

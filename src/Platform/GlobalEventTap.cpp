#include "Platform/GlobalEventTap.h"

#include <bitset>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

// GLib and GDK before any X11 header: Xlib's macros break glibmm.
#include <gdk/gdk.h>
#include <glib-unix.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include "Platform/ScreenCoordinates.h"

namespace Platform {

namespace {

enum class ButtonKind { left, right, other };

// X button numbers as the product sees them. Buttons 4 to 7 are the wheel's
// notches (vertical, then horizontal): they are no clicks, and nothing here
// reports or tracks them.
std::optional<ButtonKind> buttonKind(unsigned button)
{
    switch (button) {
    case 0:
    case 4:
    case 5:
    case 6:
    case 7:
        return std::nullopt;
    case 1:
        return ButtonKind::left;
    case 3:
        return ButtonKind::right;
    default:
        return ButtonKind::other;
    }
}

PointerEventType downType(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::left:
        return PointerEventType::leftMouseDown;
    case ButtonKind::right:
        return PointerEventType::rightMouseDown;
    case ButtonKind::other:
        break;
    }
    return PointerEventType::otherMouseDown;
}

PointerEventType upType(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::left:
        return PointerEventType::leftMouseUp;
    case ButtonKind::right:
        return PointerEventType::rightMouseUp;
    case ButtonKind::other:
        break;
    }
    return PointerEventType::otherMouseUp;
}

class X11PointerEventTap final : public PointerEventTap {
public:
    explicit X11PointerEventTap(std::optional<std::string> displayName) : displayName_(std::move(displayName)) {}

    ~X11PointerEventTap() override
    {
        *alive_ = false;
        stop();
    }

    X11PointerEventTap(const X11PointerEventTap&) = delete;
    X11PointerEventTap& operator=(const X11PointerEventTap&) = delete;

    bool start() override;
    void stop() override;
    bool isRunning() const override { return context_ != 0; }
    sigc::signal<void(PointerEvent)>& signalPointerEvent() override { return signalPointerEvent_; }

private:
    static void onIntercept(XPointer closure, XRecordInterceptData* data);
    static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);

    std::optional<std::string> resolvedDisplayName() const;
    void releaseConnections();
    void translate(const xEvent& event);
    PointerEventType motionType(unsigned state) const;
    void deliverPending();

    std::optional<std::string> displayName_;
    // RECORD wants two connections: the context is created and disabled on
    // the control connection, while the enabled context streams its replies
    // on the data connection (which is blocked for anything else meanwhile).
    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    guint watch_ = 0;
    // Increases with every start, so a delivery that outlives a stop (and a
    // new start from a handler) never hands on events of the old session.
    unsigned session_ = 0;
    // Non-wheel buttons seen pressed and not yet released. The motion event's
    // own state covers buttons 1 to 3 held since before the tap started;
    // buttons 8 and up appear only here.
    std::bitset<256> pressed_;
    // Events translated while Xlib reads replies; handed on once it is done,
    // so a handler may stop or destroy the tap.
    std::vector<PointerEvent> pending_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    sigc::signal<void(PointerEvent)> signalPointerEvent_;
};

std::optional<std::string> X11PointerEventTap::resolvedDisplayName() const
{
    if (displayName_) {
        return displayName_;
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return std::nullopt;
    }
    return std::string(gdk_display_get_name(display));
}

bool X11PointerEventTap::start()
{
    if (isRunning()) {
        return true;
    }
    const auto name = resolvedDisplayName();
    if (!name) {
        return false;
    }
    control_ = XOpenDisplay(name->c_str());
    if (control_ == nullptr) {
        return false;
    }
    // Asked first so a server without RECORD is answered quietly (Xlib
    // prints a warning for a missing extension).
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    int major = 0;
    int minor = 0;
    if (!XQueryExtension(control_, "RECORD", &opcode, &firstEvent, &firstError)
        || !XRecordQueryVersion(control_, &major, &minor)) {
        releaseConnections();
        return false;
    }
    data_ = XOpenDisplay(name->c_str());
    if (data_ == nullptr) {
        releaseConnections();
        return false;
    }

    XRecordRange* range = XRecordAllocRange();
    if (range == nullptr) {
        releaseConnections();
        return false;
    }
    // ButtonPress, ButtonRelease and MotionNotify are consecutive; key events
    // lie below them and are never asked for.
    static_assert(ButtonRelease == ButtonPress + 1 && MotionNotify == ButtonPress + 2);
    range->device_events.first = ButtonPress;
    range->device_events.last = MotionNotify;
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

    if (!XRecordEnableContextAsync(data_, context_, &X11PointerEventTap::onIntercept,
                                   reinterpret_cast<XPointer>(this))) {
        XRecordFreeContext(control_, context_);
        context_ = 0;
        releaseConnections();
        return false;
    }
    XFlush(data_);

    pressed_.reset();
    pending_.clear();
    ++session_;
    watch_ = g_unix_fd_add(ConnectionNumber(data_), G_IO_IN, &X11PointerEventTap::onReadable, this);
    return true;
}

void X11PointerEventTap::stop()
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
    // Closing the data connection read the last replies: they are dropped.
    pending_.clear();
    pressed_.reset();
}

void X11PointerEventTap::releaseConnections()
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

void X11PointerEventTap::onIntercept(XPointer closure, XRecordInterceptData* data)
{
    auto* tap = reinterpret_cast<X11PointerEventTap*>(closure);
    // Besides the recorded events the stream carries its start and end
    // markers (and nothing from clients: none was asked for).
    if (data->category == XRecordFromServer && data->data != nullptr && data->data_len * 4 >= sizeof(xEvent)) {
        xEvent event;
        std::memcpy(&event, data->data, sizeof event);
        tap->translate(event);
    }
    XRecordFreeData(data);
}

void X11PointerEventTap::translate(const xEvent& event)
{
    // The high bit marks events sent by a client (SendEvent).
    const int type = event.u.u.type & 0x7f;
    if (type != ButtonPress && type != ButtonRelease && type != MotionNotify) {
        return;
    }
    const unsigned detail = event.u.u.detail;
    const Point location = ScreenCoordinates::pointFromX11(static_cast<std::int16_t>(event.u.keyButtonPointer.rootX),
                                                           static_cast<std::int16_t>(event.u.keyButtonPointer.rootY));
    if (type == MotionNotify) {
        pending_.push_back({motionType(event.u.keyButtonPointer.state), location});
        return;
    }
    const auto kind = buttonKind(detail);
    if (!kind) {
        return;
    }
    if (type == ButtonPress) {
        pressed_.set(detail);
        pending_.push_back({downType(*kind), location});
    } else {
        pressed_.reset(detail);
        pending_.push_back({upType(*kind), location});
    }
}

PointerEventType X11PointerEventTap::motionType(unsigned state) const
{
    if (pressed_.test(1) || (state & Button1Mask) != 0) {
        return PointerEventType::leftMouseDragged;
    }
    if (pressed_.test(3) || (state & Button3Mask) != 0) {
        return PointerEventType::rightMouseDragged;
    }
    if (pressed_.any() || (state & Button2Mask) != 0) {
        return PointerEventType::otherMouseDragged;
    }
    return PointerEventType::mouseMoved;
}

gboolean X11PointerEventTap::onReadable(gint, GIOCondition, gpointer self)
{
    auto* tap = static_cast<X11PointerEventTap*>(self);
    // Reads what the socket holds; the intercept callback runs for each reply.
    // A connection the server closed ends in Xlib's I/O error handling, as for
    // every other connection of the process.
    XRecordProcessReplies(tap->data_);
    tap->deliverPending();
    return G_SOURCE_CONTINUE;
}

void X11PointerEventTap::deliverPending()
{
    if (pending_.empty()) {
        return;
    }
    const auto events = std::exchange(pending_, {});
    const auto alive = alive_;
    const unsigned session = session_;
    for (const auto& event : events) {
        if (!*alive || session_ != session || !isRunning()) {
            return;
        }
        signalPointerEvent_.emit(event);
    }
}

}  // namespace

std::unique_ptr<PointerEventTap> PointerEventTap::create()
{
    return std::make_unique<X11PointerEventTap>(std::nullopt);
}

std::unique_ptr<PointerEventTap> PointerEventTap::create(std::string displayName)
{
    return std::make_unique<X11PointerEventTap>(std::move(displayName));
}

}  // namespace Platform

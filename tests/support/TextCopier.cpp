/*
 * Acts as another client that owns the X clipboard, using a connection and a 1x1 window of its
 * own. Each public call puts one Request in a slot guarded by mutex_, wakes the serving thread
 * through a pipe and waits up to ten seconds on that request's promise. The serving thread handles
 * the request, then answers the SelectionRequest events queued on the connection with the text it
 * took last. text_ and selectedAt_ are touched only on that thread.
 */
#include "TextCopier.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <X11/Xatom.h>

#include "X11Client.h"

namespace TestSupport {

TextCopier::TextCopier(const std::string& displayName) : display_(openXConnection(displayName))
{
    if (pipe(wake_) != 0) {
        // A constructor that throws runs no destructor, so the connection is closed here.
        XCloseDisplay(display_);
        throw std::runtime_error("cannot make a pipe");
    }
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    utf8String_ = XInternAtom(display_, "UTF8_STRING", False);
    XSync(display_, False);
    // Started last, once every member the thread reads has been set.
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

TextCopier::~TextCopier()
{
    thread_.request_stop();
    // Without the wake, a thread blocked in poll would notice the stop only at its 100 ms timeout.
    wake();
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    XCloseDisplay(display_);
}

bool TextCopier::copy(const std::string& text)
{
    return post(Request{.text = text});
}

void TextCopier::select()
{
    (void)post(Request{.selectOnly = true});
}

bool TextCopier::copyAsSelected(const std::string& text)
{
    return post(Request{.text = text, .statesSelectionTime = true});
}

bool TextCopier::post(Request request)
{
    std::future<bool> done;
    {
        std::lock_guard lock(mutex_);
        // There is one slot: a request that the thread has not yet taken is replaced.
        request_ = std::move(request);
        done = request_->owned.get_future();
    }
    wake();
    // Gives false on a timeout as well as when the thread reports that it did not become the
    // owner.
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get();
}

void TextCopier::wake()
{
    (void)!write(wake_[1], "x", 1);
}

void TextCopier::serve(const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        // The thread polls only when Xlib has no queued events, so queued events are handled
        // without waiting.
        if (XPending(display_) == 0) {
            pollfd descriptors[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            (void)poll(descriptors, 2, 100);
            if ((descriptors[1].revents & POLLIN) != 0) {
                // Draining the pipe keeps the next poll from returning at once.
                char buffer[16];
                (void)!read(wake_[0], buffer, sizeof buffer);
            }
        }
        std::optional<Request> request;
        {
            std::lock_guard lock(mutex_);
            request.swap(request_);
        }
        if (request && request->selectOnly) {
            selectedAt_ = serverTime(display_, window_);
            request->owned.set_value(true);
        } else if (request && request->statesSelectionTime) {
            text_ = request->text;
            // Claims ownership with the time kept by select, or with CurrentTime when select never
            // ran. Reading the owner back shows whether the server accepted the claim.
            XSetSelectionOwner(display_, clipboard_, window_, selectedAt_);
            request->owned.set_value(XGetSelectionOwner(display_, clipboard_) == window_);
        } else if (request) {
            text_ = request->text;
            request->owned.set_value(takeSelection(display_, window_, clipboard_));
        }
        while (XPending(display_) > 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            if (event.type == SelectionRequest) {
                answer(event.xselectionrequest);
            }
        }
    }
}

void TextCopier::answer(const XSelectionRequestEvent& request)
{
    XSelectionEvent reply = selectionNotifyFor(request);
    const Atom property = replyPropertyOf(request);
    if (request.target == targets_) {
        // Three 32-bit atoms.
        const Atom offered[] = {targets_, utf8String_, XA_STRING};
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
        reply.property = property;
    } else if (request.target == utf8String_ || request.target == XA_STRING) {
        XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
        reply.property = property;
    }
    // A target other than TARGETS, UTF8_STRING or STRING gets no property written, and the reply
    // is sent as selectionNotifyFor built it.
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
}

}  // namespace TestSupport

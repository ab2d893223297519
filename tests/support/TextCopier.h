#pragma once

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// After the standard headers: Xlib's macros clash with C++ names.
#include <X11/Xlib.h>

namespace TestSupport {

// Another application copying text: it takes the X clipboard on a connection
// of its own and answers requests for the text (UTF8_STRING, STRING) from a
// thread of its own for as long as it lives, so a copy lands within
// milliseconds of the moment the test asks for it.
class TextCopier {
public:
    explicit TextCopier(const std::string& displayName);
    ~TextCopier();
    TextCopier(const TextCopier&) = delete;
    TextCopier& operator=(const TextCopier&) = delete;

    // Copies `text`: returns once the X server names this client the
    // clipboard's owner; false when that did not happen.
    bool copy(const std::string& text);

    // As xterm does: the text is selected now (the server's time is kept),
    // and a later copyAsSelected takes the clipboard stating that time, not
    // the time of the copy.
    void select();
    bool copyAsSelected(const std::string& text);

private:
    struct Request {
        std::string text;
        std::promise<bool> owned;
        bool statesSelectionTime = false;
        bool selectOnly = false;
    };

    bool post(Request request);

    void wake();
    void serve(const std::stop_token& stop);
    void answer(const XSelectionRequestEvent& request);

    Display* display_;
    int wake_[2] = {-1, -1};
    ::Window window_ = 0;
    Atom clipboard_ = None;
    Atom targets_ = None;
    Atom utf8String_ = None;
    std::mutex mutex_;
    std::optional<Request> request_;
    std::string text_;               // the serving thread's
    Time selectedAt_ = CurrentTime;  // the serving thread's
    std::jthread thread_;
};

}  // namespace TestSupport

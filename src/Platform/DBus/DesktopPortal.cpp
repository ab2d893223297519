/*
 * Talks to the desktop portal over the session bus: screenshots and colour picks through its
 * Screenshot interface, global shortcuts through GlobalShortcuts. Every portal request goes
 * through call(), which makes a heap Request, subscribes to Response at the path it predicts, arms
 * a time limit and sends the call. Whichever comes first (the response, a call error or the time
 * limit) finishes the Request, which deletes itself and passes the outcome on. Failed screenshots
 * and picks are then checked against the permission store. Shortcut objects guard late answers
 * with a shared flag that expires when they are destroyed.
 */
#include "Platform/DesktopPortal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <gio/gio.h>

#include "Platform/MainLoop.h"

namespace Platform::DesktopPortal {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* screenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
constexpr const char* shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* sessionInterface = "org.freedesktop.portal.Session";
// Where the desktop keeps what the user answered in its one-time dialog:
// table "screenshot", entry "screenshot", one list of answers per
// application id; "" is every application outside a sandbox.
constexpr const char* storeName = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* storePath = "/org/freedesktop/impl/portal/PermissionStore";
constexpr const char* storeInterface = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* screenshotTable = "screenshot";
// No portal call of a screenshot or a pick should outlast this: the desktop's
// one-time question included.
constexpr guint answerLimitSeconds = 300;

using Answer = std::function<void(std::expected<GVariant*, Error>)>;

// One request: the Response signal of its request object, subscribed before
// the call so that no answer is missed, and the call itself.
struct Request {
    // An owned reference, released in the destructor.
    GDBusConnection* bus = nullptr;
    // The Response subscription at `path`; 0 when there is none.
    guint subscription = 0;
    // The time-limit source; set back to 0 once it has fired, so the destructor does not remove it
    // twice.
    guint timeout = 0;
    // Where the answer is expected; replaced when the portal's reply names another object.
    std::string path;
    Answer answer;
    // Set by the first finish(), so any later one does nothing.
    bool answered = false;

    // Removing the subscription and the time limit here keeps either from calling into a deleted
    // Request.
    ~Request()
    {
        if (subscription != 0) {
            g_dbus_connection_signal_unsubscribe(bus, subscription);
        }
        if (timeout != 0) {
            g_source_remove(timeout);
        }
        g_object_unref(bus);
    }

    // Hands `outcome` over once; the request is gone afterwards.
    void finish(std::expected<GVariant*, Error> outcome)
    {
        if (answered) {
            return;
        }
        answered = true;
        // The answer is moved out before `delete this`, because calling it through the member
        // afterwards would read freed memory. A successful outcome's GVariant passes to the
        // answer, which must unref it.
        auto completion = std::move(answer);
        delete this;
        completion(std::move(outcome));
    }
};

// A token of its own for each request and session of this process.
std::string nextToken()
{
    // Atomic, so concurrent callers never share a token; the first token ends in 1, the next in 2.
    static std::atomic<unsigned> counter{0};
    return "quorvelai" + std::to_string(++counter);
}

// The bus's unique name in the form the portal uses inside request paths.
std::string senderPart(GDBusConnection* bus)
{
    // ":1.42" becomes "1_42", as the portal names its request objects.
    std::string name = g_dbus_connection_get_unique_name(bus);
    if (!name.empty() && name.front() == ':') {
        name.erase(0, 1);
    }
    for (char& c : name) {
        if (c == '.') {
            c = '_';
        }
    }
    return name;
}

// Response carries (u a{sv}): code 0 succeeds with the results, 1 is a cancellation, and any other
// code, such as 2, is a failure.
void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data)
{
    auto* request = static_cast<Request*>(data);
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    if (response == 0) {
        // The results reference passes to the answer.
        request->finish(results);
        return;
    }
    g_variant_unref(results);
    request->finish(std::unexpected(Error{response == 1 ? Error::Kind::cancelled : Error::Kind::failed,
                                          "the portal answered " + std::to_string(response)}));
}

// The reply to the call itself. An error ends the request here; a success only confirms the
// request object, and the outcome still comes through Response.
void onCalled(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* request = static_cast<Request*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
        // Errors that show no portal, or no such object, interface or method, count as
        // `unavailable`, so callers can tell a missing feature from a failed call.
        const bool missing = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        Error failure{missing ? Error::Kind::unavailable : Error::Kind::failed, error->message};
        g_error_free(error);
        request->finish(std::unexpected(std::move(failure)));
        return;
    }
    // An older portal names another request object: listen there instead.
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // The subscription moves before the reply is released, because `handle` points into the reply.
    if (handle != nullptr && request->path != handle) {
        g_dbus_connection_signal_unsubscribe(request->bus, request->subscription);
        request->path = handle;
        request->subscription =
            g_dbus_connection_signal_subscribe(request->bus, portalName, requestInterface, "Response", handle, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &onResponse, request, nullptr);
    }
    g_variant_unref(reply);
}

// The request's options: the handle token first, then the call's own.
using Arguments = std::function<GVariant*(GVariantBuilder& options)>;

// Calls `method` of `interface` with the arguments `arguments` makes of the
// options, and hands over the results of the portal's Response to it.
void call(const char* interface, const char* method, const Arguments& arguments, Answer answer)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without a session bus the answer runs at once, before call() returns.
    if (bus == nullptr) {
        Error failure{Error::Kind::unavailable, error->message};
        g_error_free(error);
        answer(std::unexpected(std::move(failure)));
        return;
    }
    // The same token goes into handle_token and into the predicted path, so the portal's request
    // object appears where the subscription already listens.
    const std::string token = nextToken();

    auto* request = new Request{};
    request->bus = bus;
    request->answer = std::move(answer);
    // For unique name ":1.42" this is portalPath + "/request/1_42/" + token.
    request->path = std::string(portalPath) + "/request/" + senderPart(bus) + "/" + token;
    // Only the portal's own answers count: the signal's sender is the
    // portal's name, resolved to its owner by the bus connection.
    request->subscription =
        g_dbus_connection_signal_subscribe(bus, portalName, requestInterface, "Response", request->path.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &onResponse, request, nullptr);
    // Ends the request as a failure when no Response arrives within answerLimitSeconds, even after
    // the call itself succeeded.
    request->timeout = g_timeout_add_seconds(
        answerLimitSeconds,
        [](gpointer data) -> gboolean {
            auto* request = static_cast<Request*>(data);
            // Cleared first: returning G_SOURCE_REMOVE drops the source, so the destructor must
            // not remove it again.
            request->timeout = 0;
            request->finish(std::unexpected(Error{Error::Kind::failed, "the portal did not answer"}));
            return G_SOURCE_REMOVE;
        },
        request);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // handle_token goes in before `arguments` adds the call's own options and closes the builder.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // `request` now belongs to the callbacks. The reply type (o) is the request object path, and
    // -1 takes the bus's default call timeout.
    g_dbus_connection_call(bus, portalName, portalPath, interface, method, arguments(options), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &onCalled, request);
}

// Both methods take a parent window (empty here) and an options dictionary. Only Screenshot asks
// for a non-interactive, non-modal capture; PickColor sends just the handle token.
void callScreenshot(const char* method, Answer answer)
{
    call(
        screenshotInterface, method,
        [method](GVariantBuilder& options) {
            if (std::string_view(method) == "Screenshot") {
                g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
                g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
            }
            return g_variant_new("(sa{sv})", "", &options);
        },
        std::move(answer));
}

// The portal's file, read and removed at once. Only a plain file is read,
// never through a symbolic link.
std::expected<std::string, Error> takeFile(const char* uri)
{
    // A URI that names no local file gives null.
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (path == nullptr) {
        return std::unexpected(Error{Error::Kind::failed, std::string("not a local file: ") + uri});
    }
    const std::string file = path;
    g_free(path);
    // O_NOFOLLOW makes the open fail on a symbolic link, and the fstat check below turns away
    // anything but a regular file.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return std::unexpected(Error{Error::Kind::failed, "cannot open " + file});
    }
    struct stat status {};
    std::string bytes;
    bool readable = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (readable) {
        ::unlink(file.c_str());
        char buffer[65536];
        for (;;) {
            // Reads 64 KiB at a time until end of file; a read error makes the whole take fail.
            const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
            if (count < 0) {
                readable = false;
                break;
            }
            if (count == 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(descriptor);
    // An empty file counts as unreadable too.
    if (!readable || bytes.empty()) {
        return std::unexpected(Error{Error::Kind::failed, "cannot read " + file});
    }
    return bytes;
}

// A screenshot or a pick that did not succeed: when the desktop keeps a
// refusal for us, that is the reason, whatever the portal answered (GNOME
// answers "other", without asking again). Asked without waiting; any other
// outcome stays as it was. A pick the user cancelled in the desktop's
// picker (`userMayCancel`) stays a cancellation.
void explainFailure(Error error, bool userMayCancel, std::function<void(Error)> completion)
{
    // Only a failure is looked up in the store, or a cancellation when `userMayCancel` is false.
    // Unavailable, refused and a pick's cancellation go straight to completion.
    const bool explained =
        error.kind == Error::Kind::failed || (error.kind == Error::Kind::cancelled && !userMayCancel);
    // Without a bus, the error stays as it was.
    GDBusConnection* bus = explained ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    if (bus == nullptr) {
        completion(std::move(error));
        return;
    }
    struct Pending {
        Error error;
        std::function<void(Error)> completion;
    };
    // Lookup(table, id) answers (a{sas}v): child 0 maps each application id to its stored answers.
    // The 10-second limit keeps completion from waiting on a silent store.
    g_dbus_connection_call(
        bus, storeName, storePath, storeInterface, "Lookup", g_variant_new("(ss)", screenshotTable, screenshotTable),
        G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owning `pending` here frees it on every path through the callback.
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply != nullptr) {
                GVariant* permissions = g_variant_get_child_value(reply, 0);
                const gchar** answers = nullptr;
                // "^a&s" gives a new array of borrowed strings, so only the array itself is freed
                // below.
                if (g_variant_lookup(permissions, "", "^a&s", &answers) && answers != nullptr) {
                    for (const gchar** answer = answers; *answer != nullptr; ++answer) {
                        // Any stored "no" makes the error `refused`, keeping the portal's detail
                        // inside the new text.
                        if (std::string_view(*answer) == "no") {
                            pending->error = Error{Error::Kind::refused,
                                                   "the desktop keeps a refusal (" + pending->error.detail + ")"};
                        }
                    }
                    g_free(answers);
                }
                g_variant_unref(permissions);
                g_variant_unref(reply);
            }
            // Runs whether or not the lookup succeeded; a failed lookup leaves the error
            // untouched.
            pending->completion(std::move(pending->error));
        },
        new Pending{std::move(error), std::move(completion)});
    g_object_unref(bus);
}

}  // namespace

// Builds a shell command for the user that calls the store's SetPermission on the screenshot table
// (created if needed). It sets the stored answer for applications outside a sandbox to yes.
std::string resetCommand()
{
    return std::string("gdbus call --session --dest ") + storeName + " --object-path " + storePath + " --method " +
           storeInterface + ".SetPermission " + screenshotTable + " true " + screenshotTable + " \"\" \"['yes']\"";
}

// On success the portal names a file URI, whose bytes are taken and whose file is removed. The
// results reference that call() passed is released here.
void takeScreenshot(std::function<void(std::expected<std::string, Error>)> completion)
{
    callScreenshot("Screenshot", [completion = std::move(completion)](std::expected<GVariant*, Error> results) {
        // With userMayCancel false, a cancellation is looked up in the store as well.
        if (!results) {
            explainFailure(results.error(), false,
                           [completion](Error error) { completion(std::unexpected(std::move(error))); });
            return;
        }
        const gchar* uri = nullptr;
        // Stays a failure unless the results hold a uri.
        std::expected<std::string, Error> image =
            std::unexpected(Error{Error::Kind::failed, "the portal named no file"});
        if (g_variant_lookup(*results, "uri", "&s", &uri) && uri != nullptr) {
            image = takeFile(uri);
        }
        g_variant_unref(*results);
        completion(std::move(image));
    });
}

// The picked colour comes as three doubles; alpha keeps Color's default of 1.
void pickColor(std::function<void(std::expected<Color, Error>)> completion)
{
    callScreenshot("PickColor", [completion = std::move(completion)](std::expected<GVariant*, Error> results) {
        if (!results) {
            // With userMayCancel true, a cancellation is kept as it is; only a failure is looked
            // up in the store.
            explainFailure(results.error(), true,
                           [completion](Error error) { completion(std::unexpected(std::move(error))); });
            return;
        }
        Color color;
        const bool found = g_variant_lookup(*results, "color", "(ddd)", &color.red, &color.green, &color.blue);
        g_variant_unref(*results);
        if (!found) {
            completion(std::unexpected(Error{Error::Kind::failed, "the portal named no colour"}));
            return;
        }
        completion(color);
    });
}

namespace {

// Global shortcuts through one portal session. bind() creates the session on first use, lists what
// the desktop already keeps, and binds the rest. Activated presses for this session's bound ids
// are emitted through activated_.
class PortalGlobalShortcuts final : public GlobalShortcuts {
public:
    // The session is closed with a call whose answer nobody waits for. `alive_` dies with the
    // object, so the weak copies held by pending callbacks expire and those callbacks leave this
    // object alone.
    ~PortalGlobalShortcuts() override
    {
        *alive_ = false;
        // Without a bus, nothing was subscribed or opened on it.
        if (bus_ == nullptr) {
            return;
        }
        if (activation_ != 0) {
            g_dbus_connection_signal_unsubscribe(bus_, activation_);
        }
        if (!session_.empty()) {
            g_dbus_connection_call(bus_, portalName, session_.c_str(), sessionInterface, "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        }
        g_object_unref(bus_);
    }

    void bind(std::vector<Shortcut> shortcuts, BindCompletion completion) override
    {
        // With a session already open, creating one is skipped.
        if (!session_.empty()) {
            bindInSession(std::move(shortcuts), std::move(completion));
            return;
        }
        // The desktop keeps an unsandboxed application's shortcuts under its
        // session token: the same token each launch finds them again.
        const std::string sessionToken = "quorvelai_shortcuts";
        // CreateSession answers through Response with the new session's handle.
        request(
            "CreateSession",
            [sessionToken](GVariantBuilder& options) {
                g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                      g_variant_new_string(sessionToken.c_str()));
                return g_variant_new("(a{sv})", &options);
            },
            [this, shortcuts = std::move(shortcuts),
             completion = std::move(completion)](std::expected<GVariant*, Error> results) mutable {
                if (!results) {
                    completion(std::unexpected(results.error()));
                    return;
                }
                // The handle is a string in the results, an object path in
                // later versions of the portal.
                const gchar* handle = nullptr;
                // Both encodings are tried, so either kind of portal is handled.
                if (!g_variant_lookup(*results, "session_handle", "&s", &handle) &&
                    !g_variant_lookup(*results, "session_handle", "&o", &handle)) {
                    handle = nullptr;
                }
                // A handle that is not a valid object path counts as no session.
                const bool opened = handle != nullptr && g_variant_is_object_path(handle);
                if (opened) {
                    openSession(handle);
                }
                if (!opened) {
                    completion(std::unexpected(Error{Error::Kind::failed, "the portal named no session"}));
                    return;
                }
                // The kept shortcuts are listed only after the session is open.
                listThenBind(std::move(shortcuts), std::move(completion));
            });
    }

    sigc::signal<void(std::string)>& signalActivated() override { return activated_; }

private:
    // A call of the shortcuts' interface whose results `handle` gets only
    // while this object lives; they are released after it.
    void request(const char* method, const Arguments& arguments, Answer handle)
    {
        // A weak copy: the results reach `handle` only while this object lives, and `owned` is
        // released either way, so late results do not leak.
        std::weak_ptr<bool> alive = alive_;
        call(shortcutsInterface, method, arguments,
             [alive, handle = std::move(handle)](std::expected<GVariant*, Error> results) {
                 GVariant* owned = results ? *results : nullptr;
                 if (!alive.expired()) {
                     handle(std::move(results));
                 }
                 if (owned != nullptr) {
                     g_variant_unref(owned);
                 }
             });
    }

    void openSession(const char* handle)
    {
        // session_ is set even when the bus cannot be had; bindInSession then reports
        // `unavailable`.
        session_ = handle;
        GError* error = nullptr;
        // A bus reference of this object's own, used for the Activated subscription, the version
        // query and the Close call.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus_ == nullptr) {
            g_error_free(error);
            return;
        }
        // Activated names the session as its first argument, an object
        // path (which a bus's arg0 match, for strings only, would never
        // meet): only this session's presses, sent by the portal itself,
        // are taken.
        activation_ =
            g_dbus_connection_signal_subscribe(bus_, portalName, shortcutsInterface, "Activated", portalPath, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &onActivated, this, nullptr);
    }

    // The type check must come first, because g_variant_get needs a matching format. The layout (o
    // s t a{sv}) is session, shortcut id, timestamp and options.
    static void onActivated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data)
    {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
            return;
        }
        auto* self = static_cast<PortalGlobalShortcuts*>(data);
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
        // Presses from other sessions, or for ids not bound through this object, are ignored.
        if (self->session_ == session && self->ids_.contains(id)) {
            self->activated_.emit(id);
        }
    }

    // The results' shortcuts that are among `ids`, with the keys bound.
    static std::vector<Bound> boundAmong(GVariant* results, const std::set<std::string>& ids)
    {
        std::vector<Bound> bound;
        GVariantIter* list = nullptr;
        // With no "shortcuts" key, the list stays empty.
        if (g_variant_lookup(results, "shortcuts", "a(sa{sv})", &list)) {
            const gchar* id = nullptr;
            GVariant* properties = nullptr;
            while (g_variant_iter_next(list, "(&s@a{sv})", &id, &properties)) {
                // A shortcut without trigger_description is reported with an empty trigger.
                const gchar* trigger = "";
                g_variant_lookup(properties, "trigger_description", "&s", &trigger);
                if (ids.contains(id)) {
                    bound.push_back({id, trigger});
                }
                // Each step hands out a new reference to the properties, freed here; the id is
                // borrowed.
                g_variant_unref(properties);
            }
            g_variant_iter_free(list);
        }
        return bound;
    }

    // Duplicate ids collapse into one entry.
    static std::set<std::string> idsOf(const std::vector<Shortcut>& shortcuts)
    {
        std::set<std::string> ids;
        for (const auto& shortcut : shortcuts) {
            ids.insert(shortcut.id);
        }
        return ids;
    }

    // A new session first asks what the desktop already keeps for the
    // application: shortcuts the user confirmed at an earlier launch are
    // not put to the user again.
    void listThenBind(std::vector<Shortcut> shortcuts, BindCompletion completion)
    {
        const std::string session = session_;
        request(
            "ListShortcuts",
            [session](GVariantBuilder& options) { return g_variant_new("(oa{sv})", session.c_str(), &options); },
            [this, shortcuts = std::move(shortcuts),
             completion = std::move(completion)](std::expected<GVariant*, Error> results) mutable {
                auto ids = idsOf(shortcuts);
                if (results) {
                    auto kept = boundAmong(*results, ids);
                    // Every requested id must already be kept. Asking for {a, b} with only a kept
                    // gives 1 of 2 and goes on to BindShortcuts; a failed list goes on too.
                    if (kept.size() == ids.size()) {
                        // ids_ decides which Activated presses are emitted.
                        ids_ = std::move(ids);
                        completion(std::move(kept));
                        return;
                    }
                }
                bindInSession(std::move(shortcuts), std::move(completion));
            });
    }

    // Hands the portal's version of the shortcuts' interface (0 when it
    // names none) to `then`, on the main loop and only while this object
    // lives; asked once.
    void withInterfaceVersion(std::function<void(guint32)> then)
    {
        // A cached version is still handed over through MainLoop::post, so `then` never runs
        // inside the caller, just as with the asynchronous query.
        if (version_) {
            MainLoop::post([alive = std::weak_ptr<bool>(alive_), then = std::move(then), version = *version_] {
                if (!alive.expired()) {
                    then(version);
                }
            });
            return;
        }
        struct Ask {
            std::weak_ptr<bool> alive;
            PortalGlobalShortcuts* self;
            std::function<void(guint32)> then;
        };
        // Reads the interface's version property; a failed call or a value that is not a uint32
        // leaves 0.
        g_dbus_connection_call(
            bus_, portalName, portalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", shortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
                guint32 version = 0;
                if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
                    GVariant* value = nullptr;
                    g_variant_get(reply, "(v)", &value);
                    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
                        version = g_variant_get_uint32(value);
                    }
                    g_variant_unref(value);
                    g_variant_unref(reply);
                }
                // The version is cached only while the object lives, because `self` would
                // otherwise point at freed memory.
                if (!ask->alive.expired()) {
                    ask->self->version_ = version;
                    ask->then(version);
                }
            },
            new Ask{alive_, this, std::move(then)});
    }

    void bindInSession(std::vector<Shortcut> shortcuts, BindCompletion completion)
    {
        // With no bus, neither the version query nor the Activated subscription can work.
        if (bus_ == nullptr) {
            completion(std::unexpected(Error{Error::Kind::unavailable, "no session bus"}));
            return;
        }
        withInterfaceVersion(
            [this, shortcuts = std::move(shortcuts), completion = std::move(completion)](guint32 version) mutable {
                // A version below 2 ends here as unsupported, and BindShortcuts is never sent.
                if (version < 2) {
                    completion(std::unexpected(
                        Error{Error::Kind::unsupported, "the portal's global shortcuts are of version " +
                                                            std::to_string(version) + ", which binds nothing"}));
                    return;
                }
                bindKnownToBind(std::move(shortcuts), std::move(completion));
            });
    }

    void bindKnownToBind(std::vector<Shortcut> shortcuts, BindCompletion completion)
    {
        // The ids are taken before `shortcuts` moves into the argument lambda.
        std::set<std::string> ids = idsOf(shortcuts);
        const std::string session = session_;
        request(
            "BindShortcuts",
            [session, shortcuts = std::move(shortcuts)](GVariantBuilder& options) {
                GVariantBuilder list;
                g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
                for (const auto& shortcut : shortcuts) {
                    GVariantBuilder properties;
                    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&properties, "{sv}", "description",
                                          g_variant_new_string(shortcut.description.c_str()));
                    // An empty preferred trigger is left out rather than sent empty.
                    if (!shortcut.preferredTrigger.empty()) {
                        g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                              g_variant_new_string(shortcut.preferredTrigger.c_str()));
                    }
                    g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &properties);
                }
                // The arguments are the session, the shortcut list, an empty parent window and the
                // options holding the handle token.
                return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options);
            },
            [this, ids = std::move(ids),
             completion = std::move(completion)](std::expected<GVariant*, Error> results) mutable {
                if (!results) {
                    completion(std::unexpected(results.error()));
                    return;
                }
                // The desktop may bind fewer shortcuts than were asked; only those are reported,
                // while ids_ takes every requested id.
                std::vector<Bound> bound = boundAmong(*results, ids);
                ids_ = std::move(ids);
                completion(std::move(bound));
            });
    }

    // Its weak copies in pending callbacks expire when this object is destroyed.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Filled by the first version query, whether that query succeeded or not.
    std::optional<guint32> version_;
    GDBusConnection* bus_ = nullptr;
    std::string session_;
    guint activation_ = 0;
    // The ids whose presses are emitted; replaced on each successful bind or complete list.
    std::set<std::string> ids_;
    sigc::signal<void(std::string)> activated_;
};

}  // namespace

// Each call makes a new object with no session; its first bind() creates one.
std::unique_ptr<GlobalShortcuts> GlobalShortcuts::create()
{
    return std::make_unique<PortalGlobalShortcuts>();
}

}  // namespace Platform::DesktopPortal

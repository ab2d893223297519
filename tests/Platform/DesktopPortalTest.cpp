// The desktop portal's request protocol against a stand-in portal on a bus of
// the test's own: the call, the Response signal on the request object, the
// file handed back (read, then deleted), the picked colour, and what is not
// taken: answers from anyone but the portal, links, a missing portal; and the
// global shortcuts' session, binding and presses.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "MainLoopSpin.h"
#include "Platform/DesktopPortal.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using Platform::DesktopPortal::Error;

// Opens a separate connection to the test's own bus that authenticates as a client and registers
// with the bus, so each call gets its own unique name; this is what lets the portal and intruder
// connections be told apart by sender. It returns null on failure, with the error dropped, and the
// caller owns the reference.
GDBusConnection* connect(const std::string& address)
{
    return g_dbus_connection_new_for_address_sync(address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
}

// The interface order matters: startPortal registers interfaces[0] as Screenshot and interfaces[1]
// as GlobalShortcuts by index. Only GlobalShortcuts declares a property, so property() is only
// asked for its version.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="PickColor"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// Answers each call on the request object the protocol names, as the real
// portal does, with what the test set. A second connection (not the portal)
// can answer first.
struct StandInPortal {
    // The connection that owns the portal's well-known name and sends the answers the client
    // should take.
    GDBusConnection* portal = nullptr;
    // A second connection with a different unique name; it sends forged Response and Activated
    // signals that the client must ignore.
    GDBusConnection* intruder = nullptr;
    // Object registration ids, kept so TearDown can unregister both interfaces before closing the
    // connection.
    guint registration = 0;
    guint shortcutsRegistration = 0;
    // Sent as the code of every Response. The tests use 0 for success, 1 for declined and 2 for
    // any other end. Any nonzero value also stops call() from building a session handle or a
    // ListShortcuts answer.
    guint32 response = 0;
    // Set by a test before a request to dictate the next Response; call() clears it after each
    // answer, so it must be set again for every request.
    GVariant* results = nullptr;  // floating until used
    // When true, each call first sends a forged successful Response from the intruder, flushed
    // before the portal's own.
    bool intruderAnswersFirst = false;
    std::string lastMethod;
    // False unless the last call's options held "interactive" set to true.
    bool lastInteractive = true;
    std::string session;         // the global shortcuts' session, once opened
    std::string boundShortcuts;  // the last BindShortcuts list, printed
    std::string boundSession;
    // Counts BindShortcuts calls, including those answered with a nonzero response.
    int bindCalls = 0;
    // What the desktop already keeps for the application (from an earlier
    // launch): the ids ListShortcuts answers.
    std::vector<std::string> kept;
    // The shortcuts' interface version the portal names: 1 for
    // xdg-desktop-portal before 1.20, where a backend may bind nothing.
    guint32 version = 2;

    // Answers only "version", with the configured value; any other name gets an unknown-property
    // error.
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                              GError** error, gpointer data)
    {
        if (std::string_view(name) != "version") {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
            return nullptr;
        }
        return g_variant_new_uint32(static_cast<StandInPortal*>(data)->version);
    }

    // Shared by both interfaces. It records the method, builds the request path the protocol
    // derives from the caller and its handle_token, fills in results where the method calls for
    // it, replies with that path, and then emits Response on it. For example, sender ":1.42" with
    // token "t1" gives "/org/freedesktop/portal/desktop/request/1_42/t1". A missing token becomes
    // "none".
    static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<StandInPortal*>(data);
        self->lastMethod = method;
        // Every method in the introspection takes its a{sv} options as the last argument, so the
        // last child is always the options.
        GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        const gchar* token = "none";
        g_variant_lookup(options, "handle_token", "&s", &token);
        gboolean interactive = TRUE;
        // Requires both that the key is present and that its value is true; an absent key counts
        // as not interactive.
        self->lastInteractive = g_variant_lookup(options, "interactive", "b", &interactive) && interactive;
        // Drops the leading ':' of the unique name, then turns dots into underscores: ":1.42"
        // becomes "1_42".
        std::string name = sender + 1;
        for (char& c : name) {
            c = c == '.' ? '_' : c;
        }
        const std::string path = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
        // On success, a session handle is built in the same sender-derived form from
        // session_handle_token. It overwrites any results the test had set.
        if (std::string_view(method) == "CreateSession" && self->response == 0) {
            const gchar* sessionToken = "none";
            g_variant_lookup(options, "session_handle_token", "&s", &sessionToken);
            self->session = "/org/freedesktop/portal/desktop/session/" + name + "/" + sessionToken;
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(self->session.c_str()));
            self->results = g_variant_builder_end(&results);
        }
        // Lists every kept id with the trigger "Ctrl+F9"; an empty kept list gives an empty
        // "shortcuts" array. Overwrites preset results on success.
        if (std::string_view(method) == "ListShortcuts" && self->response == 0) {
            GVariantBuilder listed;
            g_variant_builder_init(&listed, G_VARIANT_TYPE("a(sa{sv})"));
            for (const auto& id : self->kept) {
                GVariantBuilder described;
                g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&described, "{sv}", "trigger_description", g_variant_new_string("Ctrl+F9"));
                g_variant_builder_add(&listed, "(sa{sv})", id.c_str(), &described);
            }
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&listed));
            self->results = g_variant_builder_end(&results);
        }
        // Records the session and the printed shortcut list before answering. Preset results win;
        // otherwise each requested id is echoed back as bound to "Scroll Lock".
        if (std::string_view(method) == "BindShortcuts") {
            ++self->bindCalls;
            GVariant* session = g_variant_get_child_value(parameters, 0);
            GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
            self->boundSession = g_variant_get_string(session, nullptr);
            gchar* printed = g_variant_print(shortcuts, FALSE);
            self->boundShortcuts = printed;
            g_free(printed);
            if (self->results == nullptr) {
                // As the desktop confirms them: each with the key it bound.
                GVariantBuilder bound;
                g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
                GVariantIter iterator;
                g_variant_iter_init(&iterator, shortcuts);
                const gchar* id = nullptr;
                GVariant* properties = nullptr;
                // "&s" borrows the id from the container, while "@a{sv}" hands out a new
                // reference, which is released at the end of each pass.
                while (g_variant_iter_next(&iterator, "(&s@a{sv})", &id, &properties)) {
                    GVariantBuilder described;
                    g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&described, "{sv}", "trigger_description",
                                          g_variant_new_string("Scroll Lock"));
                    g_variant_builder_add(&bound, "(sa{sv})", id, &described);
                    g_variant_unref(properties);
                }
                GVariantBuilder results;
                g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
                self->results = g_variant_builder_end(&results);
            }
            g_variant_unref(session);
            g_variant_unref(shortcuts);
        }
        // Any method left without results, such as Screenshot with nothing preset, answers with an
        // empty vardict.
        if (self->results == nullptr) {
            GVariantBuilder empty;
            g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
            self->results = g_variant_builder_end(&empty);
        }
        g_variant_unref(options);
        // The method reply is queued first. The intruder's signal goes out on another connection
        // and is flushed, so it can reach the client even before the reply. The client must
        // therefore already be listening on the predicted path and must filter on the sender.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        if (self->intruderAnswersFirst) {
            GVariantBuilder bogus;
            g_variant_builder_init(&bogus, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&bogus, "{sv}", "uri", g_variant_new_string("file:///nonexistent/intruder.png"));
            g_variant_builder_add(&bogus, "{sv}", "color", g_variant_new("(ddd)", 0.0, 1.0, 0.0));
            // Sent only to the caller's unique name, on the same path and with the same member as
            // the real answer, so only the sender distinguishes it.
            g_dbus_connection_emit_signal(self->intruder, sender, path.c_str(), "org.freedesktop.portal.Request",
                                          "Response", g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&bogus)),
                                          nullptr);
            g_dbus_connection_flush_sync(self->intruder, nullptr, nullptr);
        }
        // The "@a{sv}" format consumes the floating results, which is why the pointer is cleared
        // and never unreferenced here.
        g_dbus_connection_emit_signal(self->portal, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", self->response, self->results), nullptr);
        self->results = nullptr;
    }
};

class DesktopPortalTest : public TestSupport::TestHomeFixture {
protected:
    // Starts a dbus-daemon for the whole suite, listening in a fresh temporary directory, with a
    // policy that allows every send, receive and name ownership.
    static void SetUpTestSuite()
    {
        // A bus that starts no services: the installed portal must not answer
        // in the stand-in's place.
        configFolder = g_dir_make_tmp("desktop-portal-XXXXXX", nullptr);
        const std::string config = std::string(configFolder) + "/bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << configFolder
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>";
        // dbus-daemon writes its address to descriptor 3 because of --print-address=3. The suite
        // waits up to 20 seconds for that line; if none comes, the assertion ends setup before the
        // environment is changed.
        constexpr int readyDescriptor = 3;
        bus = new TestSupport::ChildProcess(
            {.arguments = {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=3"},
             .readyDescriptor = readyDescriptor});
        const auto address = bus->readReadyLine(20s);
        ASSERT_TRUE(address);
        busAddress = *address;
        // Before anything in this process asks for the session bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    }

    // Runs once after all tests. The temporary folder also holds the bus's listening socket and
    // the config file.
    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
        std::filesystem::remove_all(configFolder);
        g_free(configFolder);
    }

    // Must be called through ASSERT_NO_FATAL_FAILURE, because its assertions only return from this
    // function. It registers both interfaces at the desktop path with &stand as user data, then
    // claims org.freedesktop.portal.Desktop with flag 4, D-Bus's do-not-queue. Only the presence
    // of a reply is checked, not its code.
    void startPortal()
    {
        stand.portal = connect(busAddress);
        stand.intruder = connect(busAddress);
        ASSERT_TRUE(stand.portal && stand.intruder);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        // Static, so it outlives every registration. The null set_property makes the version
        // read-only.
        static const GDBusInterfaceVTable table{&StandInPortal::call, &StandInPortal::property, nullptr, {}};
        stand.registration = g_dbus_connection_register_object(stand.portal, "/org/freedesktop/portal/desktop",
                                                               node->interfaces[0], &table, &stand, nullptr, nullptr);
        stand.shortcutsRegistration = g_dbus_connection_register_object(
            stand.portal, "/org/freedesktop/portal/desktop", node->interfaces[1], &table, &stand, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            stand.portal, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, nullptr);
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    }

    // Only tests that called startPortal own connections. Closing the portal connection gives up
    // the name, so the next test starts with no portal on the bus.
    void TearDown() override
    {
        if (stand.portal != nullptr) {
            g_dbus_connection_unregister_object(stand.portal, stand.registration);
            g_dbus_connection_unregister_object(stand.portal, stand.shortcutsRegistration);
            g_dbus_connection_close_sync(stand.portal, nullptr, nullptr);
            g_object_unref(stand.portal);
            g_dbus_connection_close_sync(stand.intruder, nullptr, nullptr);
            g_object_unref(stand.intruder);
        }
    }

    // Returns a floating vardict with a single "uri" entry, ready to be consumed by call().
    static GVariant* uriResult(const std::string& uri)
    {
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri.c_str()));
        return g_variant_builder_end(&results);
    }

    // Spins the main loop until the callback fires or 20 seconds pass. An empty optional means no
    // answer came in time; the callback captures outcome by reference.
    std::optional<std::expected<std::string, Error>> screenshot()
    {
        std::optional<std::expected<std::string, Error>> outcome;
        Platform::DesktopPortal::takeScreenshot([&](auto image) { outcome = std::move(image); });
        TestSupport::spinMainLoopUntil([&] { return outcome.has_value(); }, 20s);
        return outcome;
    }

    // Shared by every test: one bus for the whole suite, while stand is created fresh for each
    // test.
    static inline TestSupport::ChildProcess* bus = nullptr;
    static inline std::string busAddress;
    static inline gchar* configFolder = nullptr;
    StandInPortal stand;
};

// No startPortal here: no one owns the portal name, and the bus starts no services, so both
// requests must report unavailable.
TEST_F(DesktopPortalTest, WithoutAPortalBothCallsSayItIsUnavailable)
{
    const auto image = screenshot();
    ASSERT_TRUE(image);
    ASSERT_FALSE(image->has_value());
    EXPECT_EQ(image->error().kind, Error::Kind::unavailable) << image->error().detail;

    std::optional<std::expected<Platform::Color, Error>> color;
    Platform::DesktopPortal::pickColor([&](auto picked) { color = picked; });
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return color.has_value(); }, 20s));
    ASSERT_FALSE(color->has_value());
    EXPECT_EQ(color->error().kind, Error::Kind::unavailable);
}

// The intruder answers first with a missing file and a green colour. Had it been taken, reading
// would fail, so success with these bytes shows only the portal's answer counted. lastInteractive
// being false shows the screenshot is requested without asking.
TEST_F(DesktopPortalTest, TheScreenshotFileIsReadAndDeletedAndOnlyThePortalsAnswerCounts)
{
    ASSERT_NO_FATAL_FAILURE(startPortal());
    const auto file = home.temporary() / "Screenshot.png";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "\x89PNG picture bytes";
    stand.results = uriResult("file://" + file.string());
    stand.intruderAnswersFirst = true;

    const auto image = screenshot();
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->has_value()) << image->error().detail;
    EXPECT_EQ(**image, "\x89PNG picture bytes");
    EXPECT_FALSE(std::filesystem::exists(file)) << "no picture of the screen is left on disk";
    EXPECT_EQ(stand.lastMethod, "Screenshot");
    EXPECT_FALSE(stand.lastInteractive);
}

TEST_F(DesktopPortalTest, DeclinedLinkedAndMissingAnswersAreErrors)
{
    ASSERT_NO_FATAL_FAILURE(startPortal());
    std::filesystem::create_directories(home.temporary());
    const auto target = home.temporary() / "precious.txt";
    std::ofstream(target) << "keep me";
    const auto link = home.temporary() / "link.png";
    std::filesystem::create_symlink(target, link);

    struct Case {
        const char* name;
        guint32 response;
        GVariant* (*results)(const std::filesystem::path&);
        Error::Kind expected;
    };
    // Response 1 maps to cancelled and 2 to failed. A successful answer that points at a symlink,
    // or at a missing file, fails too. Each lambda receives the link, but only the link case uses
    // it.
    const Case cases[] = {
        {"declined by the user", 1, [](const std::filesystem::path&) { return uriResult(""); }, Error::Kind::cancelled},
        {"ended otherwise", 2, [](const std::filesystem::path&) { return uriResult(""); }, Error::Kind::failed},
        {"a link", 0, [](const std::filesystem::path& l) { return uriResult("file://" + l.string()); },
         Error::Kind::failed},
        {"no file", 0, [](const std::filesystem::path&) { return uriResult("file:///nonexistent/x.png"); },
         Error::Kind::failed},
    };
    // response stays set from one case to the next, while results is set again each time because
    // call() clears it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stand.response = c.response;
        stand.results = c.results(link);
        const auto image = screenshot();
        ASSERT_TRUE(image);
        ASSERT_FALSE(image->has_value());
        EXPECT_EQ(image->error().kind, c.expected) << image->error().detail;
    }
    // After all cases, the link still exists and its target keeps its text, so neither the read
    // nor the delete followed the link.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::ifstream kept(target);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me") << "nothing is read or deleted through a link";
}

// The intruder's (0, 1, 0) goes out before the portal's (1, 0.5, 0.25), so these channels can only
// come from the portal.
TEST_F(DesktopPortalTest, APickedColourComesBackAsItsThreeChannels)
{
    ASSERT_NO_FATAL_FAILURE(startPortal());
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "color", g_variant_new("(ddd)", 1.0, 0.5, 0.25));
    stand.results = g_variant_builder_end(&results);
    stand.intruderAnswersFirst = true;

    std::optional<std::expected<Platform::Color, Error>> color;
    Platform::DesktopPortal::pickColor([&](auto picked) { color = picked; });
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return color.has_value(); }, 20s));
    ASSERT_TRUE(color->has_value()) << color->error().detail;
    EXPECT_DOUBLE_EQ((*color)->red, 1.0);
    EXPECT_DOUBLE_EQ((*color)->green, 0.5);
    EXPECT_DOUBLE_EQ((*color)->blue, 0.25);
    EXPECT_EQ(stand.lastMethod, "PickColor");
}

// --- Global shortcuts --------------------------------------------------------

using Platform::DesktopPortal::GlobalShortcuts;

// Broadcasts Activated from the given connection with a session, an id, timestamp 1234 and empty
// options. It is flushed so the signal has left before the caller spins the loop.
void emitActivated(GDBusConnection* from, const std::string& session, const char* id)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                  g_variant_new("(osta{sv})", session.c_str(), id, guint64{1234}, &options), nullptr);
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
}

// Binds two shortcuts, given as id, description and preferred trigger; the second has an empty
// preferred trigger. Returns an empty optional if no answer comes within 20 seconds.
std::optional<std::expected<std::vector<GlobalShortcuts::Bound>, Error>> bindPanel(GlobalShortcuts& shortcuts)
{
    std::optional<std::expected<std::vector<GlobalShortcuts::Bound>, Error>> outcome;
    shortcuts.bind({{"function-key-panel", "クリップボードパネル", "Scroll_Lock"},
                    {"instant-search", "最新のコピーでインスタント検索", ""}},
                   [&](auto bound) { outcome = std::move(bound); });
    TestSupport::spinMainLoopUntil([&] { return outcome.has_value(); }, 20s);
    return outcome;
}

TEST_F(DesktopPortalTest, ShortcutsAreBoundInASessionAndOnlyThePortalsPressesOfItCount)
{
    ASSERT_NO_FATAL_FAILURE(startPortal());
    auto shortcuts = GlobalShortcuts::create();
    std::vector<std::string> pressed;
    shortcuts->signalActivated().connect([&](const std::string& id) { pressed.push_back(id); });

    // With nothing preset or kept, the answer is BindShortcuts' echo: both ids, each with "Scroll
    // Lock".
    const auto bound = bindPanel(*shortcuts);
    ASSERT_TRUE(bound);
    ASSERT_TRUE(bound->has_value()) << bound->error().detail;
    ASSERT_EQ((*bound)->size(), 2u);
    EXPECT_EQ((**bound)[0].id, "function-key-panel");
    EXPECT_EQ((**bound)[0].triggerDescription, "Scroll Lock");
    EXPECT_FALSE(stand.session.empty());
    EXPECT_EQ(stand.boundSession, stand.session);
    // The printed list shows that a non-empty preferred trigger is sent as preferred_trigger.
    EXPECT_NE(stand.boundShortcuts.find("'preferred_trigger': <'Scroll_Lock'>"), std::string::npos)
        << stand.boundShortcuts;

    // Presses the application must not take: from another sender, of another
    // session, of a shortcut it never bound. Then the portal's own.
    emitActivated(stand.intruder, stand.session, "function-key-panel");
    // Of the four presses, only the last comes from the portal, names the bound session and names
    // a bound id.
    emitActivated(stand.portal, stand.session + "x", "function-key-panel");
    emitActivated(stand.portal, stand.session, "something-else");
    emitActivated(stand.portal, stand.session, "instant-search");
    // Waits for the first accepted press, then a further 200 ms, so any press wrongly taken later
    // would still be counted.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return !pressed.empty(); }, 20s));
    TestSupport::spinMainLoopFor(200ms);
    EXPECT_EQ(pressed, std::vector<std::string>{"instant-search"});

    // Bound again (a setting changed): the same session, the new list.
    const std::string session = stand.session;
    // A second bind reuses the session opened by the first, so it costs one more BindShortcuts
    // call and no new session.
    ASSERT_TRUE(bindPanel(*shortcuts));
    EXPECT_EQ(stand.boundSession, session);
    EXPECT_EQ(stand.bindCalls, 2);
}

// The next launch: the desktop still keeps what the user confirmed, so they
// are taken as they are and the user is not asked again; a shortcut it does
// not keep yet is bound (and asked for).
TEST_F(DesktopPortalTest, ShortcutsTheDesktopAlreadyKeepsAreNotAskedForAgain)
{
    // Since ListShortcuts returns both ids, they are taken with "Ctrl+F9" and bindCalls stays 0.
    ASSERT_NO_FATAL_FAILURE(startPortal());
    stand.kept = {"function-key-panel", "instant-search"};
    {
        auto shortcuts = GlobalShortcuts::create();
        const auto bound = bindPanel(*shortcuts);
        ASSERT_TRUE(bound && bound->has_value());
        ASSERT_EQ((*bound)->size(), 2u);
        EXPECT_EQ((**bound)[0].triggerDescription, "Ctrl+F9");
        EXPECT_EQ(stand.bindCalls, 0);
        // The session path must end in a fixed token, the same at every launch.
        EXPECT_NE(stand.session.find("/quorvelai_shortcuts"), std::string::npos)
            << "the same token at every launch: " << stand.session;
    }
    // stand keeps its counters across the inner block. With only one id kept, the missing one
    // leads to exactly one BindShortcuts call.
    stand.kept = {"function-key-panel"};
    auto shortcuts = GlobalShortcuts::create();
    const auto bound = bindPanel(*shortcuts);
    ASSERT_TRUE(bound && bound->has_value());
    EXPECT_EQ(stand.bindCalls, 1);
}

TEST_F(DesktopPortalTest, ShortcutsWithoutAPortalOrDeclinedAreErrors)
{
    {
        // Before startPortal, no one owns the name, so the bind reports unavailable.
        auto shortcuts = GlobalShortcuts::create();
        const auto bound = bindPanel(*shortcuts);
        ASSERT_TRUE(bound);
        ASSERT_FALSE(bound->has_value());
        EXPECT_EQ(bound->error().kind, Error::Kind::unavailable) << bound->error().detail;
    }
    ASSERT_NO_FATAL_FAILURE(startPortal());
    // A nonzero response also applies to CreateSession, so no session handle is built and the bind
    // reports cancelled.
    stand.response = 1;
    auto shortcuts = GlobalShortcuts::create();
    const auto bound = bindPanel(*shortcuts);
    ASSERT_TRUE(bound);
    ASSERT_FALSE(bound->has_value());
    EXPECT_EQ(bound->error().kind, Error::Kind::cancelled);
}

// A portal of version 1 (xdg-desktop-portal 1.16 with KDE Plasma 5.27's
// backend) answers a bind by opening the desktop's settings and binds
// nothing: it is never asked to. Shortcuts it already keeps are still taken.
TEST_F(DesktopPortalTest, APortalOfVersionOneIsNeverAskedToBind)
{
    // With version 1, ListShortcuts is the last call made, and since it returns nothing kept, the
    // bind reports unsupported instead of calling BindShortcuts.
    ASSERT_NO_FATAL_FAILURE(startPortal());
    stand.version = 1;
    {
        auto shortcuts = GlobalShortcuts::create();
        const auto bound = bindPanel(*shortcuts);
        ASSERT_TRUE(bound);
        ASSERT_FALSE(bound->has_value());
        EXPECT_EQ(bound->error().kind, Error::Kind::unsupported) << bound->error().detail;
        EXPECT_EQ(stand.lastMethod, "ListShortcuts");
        // The session was opened and is asked again for a changed list:
        // still nothing is bound.
        ASSERT_TRUE(bindPanel(*shortcuts));
        EXPECT_EQ(stand.bindCalls, 0);
    }
    // Once both ids are kept, a version 1 portal still yields success, with both ids and no bind.
    stand.kept = {"function-key-panel", "instant-search"};
    auto shortcuts = GlobalShortcuts::create();
    const auto bound = bindPanel(*shortcuts);
    ASSERT_TRUE(bound && bound->has_value());
    EXPECT_EQ((*bound)->size(), 2u);
    EXPECT_EQ(stand.bindCalls, 0);
}

}  // namespace

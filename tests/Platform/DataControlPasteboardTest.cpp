// The desktop's clipboard in a Wayland session whose compositor offers the
// data-control protocol, against a small stand-in compositor of the test's
// own (a seat and zwlr_data_control_manager_v1, on a thread of this process)
// and the X11 clipboard of the program's private X server (XWayland's part).
// The stand-in tells every device of every new selection, the one that set
// it included, and can end the watch the two ways a compositor does: the
// device finished, or the connection gone.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <wayland-server.h>

#include "MainLoopSpin.h"
#include "Platform/Pasteboard.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"

namespace {

using namespace std::chrono_literals;
using Platform::Pasteboard;
using Platform::PasteboardEntry;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// ---------------------------------------------------------------------------
// The stand-in compositor. Everything of libwayland-server runs on its own
// thread; the test hands it jobs through run().
// ---------------------------------------------------------------------------

class StandInCompositor {
public:
    explicit StandInCompositor(const std::filesystem::path& runtime)
    {
        display_ = wl_display_create();
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const char* name = wl_display_add_socket_auto(display_);
        if (name == nullptr) {
            throw std::runtime_error("the stand-in compositor has no socket");
        }
        socket_ = name;
        wl_global_create(display_, &wl_seat_interface, 1, this, &StandInCompositor::bindSeat);
        wl_global_create(display_, &zwlr_data_control_manager_v1_interface, 2, this, &StandInCompositor::bindManager);
        thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    }

    ~StandInCompositor()
    {
        thread_.request_stop();
        thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }

    const std::string& socket() const { return socket_; }

    // Runs `job` on the compositor's thread and answers what it returns.
    template <typename Job>
    auto run(Job job) -> decltype(job())
    {
        using Result = decltype(job());
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([promise, job = std::move(job)]() mutable {
                if constexpr (std::is_void_v<Result>) {
                    job();
                    promise->set_value();
                } else {
                    promise->set_value(job());
                }
            });
        }
        return future.get();
    }

    // As KWin: a new device hears nothing while the seat holds no selection.
    std::atomic<bool> quietWhileEmpty{false};

    std::size_t devices()
    {
        return run([this] { return devices_.size(); });
    }

    // A native client's copy: these types with these bytes.
    void copyInNativeClient(std::vector<PasteboardEntry> entries)
    {
        run([this, entries = std::move(entries)] {
            auto selection = std::make_shared<Selection>();
            for (const auto& entry : entries) {
                selection->types.push_back(entry.type);
            }
            selection->bytes = entries;
            select(selection);
        });
    }

    // The types of the selection when a client of ours set it; nothing
    // while a native client's copy (or none) is the selection.
    std::optional<std::vector<std::string>> clientSelectionTypes()
    {
        return run([this]() -> std::optional<std::vector<std::string>> {
            if (selection_ == nullptr || selection_->source == nullptr) {
                return std::nullopt;
            }
            return selection_->types;
        });
    }

    // The client sources not destroyed yet.
    std::size_t liveSources()
    {
        return run([this] { return sources_.size(); });
    }

    // Pastes `type` as a native client does: the owner writes into a pipe
    // and closes it. Nothing when the owner closes it without a byte.
    std::optional<std::string> paste(const std::string& type)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return std::nullopt;
        }
        run([this, type, fd = ends[1]] {
            receive(selection_, type, fd);
            ::close(fd);
        });
        std::string bytes;
        char buffer[65536];
        for (;;) {
            pollfd readable{ends[0], POLLIN, 0};
            if (::poll(&readable, 1, 20000) <= 0) {
                break;  // the owner stayed silent
            }
            const auto length = ::read(ends[0], buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(length));
        }
        ::close(ends[0]);
        return bytes.empty() ? std::nullopt : std::optional(bytes);
    }

    // A native client that asks for `type`, reads `length` bytes of it and
    // goes away.
    void pasteAndHangUp(const std::string& type, std::size_t length)
    {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        run([this, type, fd = ends[1]] {
            receive(selection_, type, fd);
            ::close(fd);
        });
        std::string bytes(length, '\0');
        std::size_t read = 0;
        while (read < length) {
            const auto chunk = ::read(ends[0], bytes.data() + read, length - read);
            ASSERT_GT(chunk, 0) << "the owner sent less than " << length << " bytes";
            read += static_cast<std::size_t>(chunk);
        }
        ::close(ends[0]);
    }

    // The seat is gone: every device finished.
    void finishDevices()
    {
        run([this] {
            for (wl_resource* device : devices_) {
                zwlr_data_control_device_v1_send_finished(device);
            }
        });
    }

    // The compositor drops every client's connection.
    void dropClients()
    {
        run([this] {
            for (wl_resource* device : std::vector(devices_.begin(), devices_.end())) {
                wl_client_destroy(wl_resource_get_client(device));
            }
        });
    }

private:
    // One selection: a native client's bytes, or a client source's.
    struct Selection {
        std::vector<std::string> types;
        std::vector<PasteboardEntry> bytes;
        wl_resource* source = nullptr;
    };

    void loop(const std::stop_token& stop)
    {
        wl_event_loop* events = wl_display_get_event_loop(display_);
        while (!stop.stop_requested()) {
            wl_event_loop_dispatch(events, 10);
            std::vector<std::function<void()>> jobs;
            {
                std::lock_guard lock(mutex_);
                jobs.swap(jobs_);
            }
            for (auto& job : jobs) {
                job();
            }
            wl_display_flush_clients(display_);
        }
    }

    // The bytes of `type` into `fd`: asked of the client that set the
    // selection, or written at once for a native client's copy.
    static void receive(const std::shared_ptr<Selection>& selection, const std::string& type, int fd)
    {
        if (selection == nullptr) {
            return;
        }
        if (selection->source != nullptr) {
            zwlr_data_control_source_v1_send_send(selection->source, type.c_str(), fd);
            return;
        }
        for (const auto& entry : selection->bytes) {
            if (entry.type == type) {
                [[maybe_unused]] const auto written = ::write(fd, entry.bytes.data(), entry.bytes.size());
            }
        }
    }

    void select(const std::shared_ptr<Selection>& selection)
    {
        if (selection_ != nullptr && selection_->source != nullptr && selection_->source != selection->source) {
            zwlr_data_control_source_v1_send_cancelled(selection_->source);
        }
        selection_ = selection;
        for (wl_resource* device : devices_) {
            sendSelection(device);
        }
    }

    void sendSelection(wl_resource* device)
    {
        if (selection_ == nullptr) {
            zwlr_data_control_device_v1_send_selection(device, nullptr);
            return;
        }
        wl_resource* offer = wl_resource_create(wl_resource_get_client(device), &zwlr_data_control_offer_v1_interface,
                                                wl_resource_get_version(device), 0);
        auto* held = new std::shared_ptr<Selection>(selection_);
        wl_resource_set_implementation(offer, &offerRequests, held, [](wl_resource* resource) {
            delete static_cast<std::shared_ptr<Selection>*>(wl_resource_get_user_data(resource));
        });
        zwlr_data_control_device_v1_send_data_offer(device, offer);
        for (const auto& type : selection_->types) {
            zwlr_data_control_offer_v1_send_offer(offer, type.c_str());
        }
        zwlr_data_control_device_v1_send_selection(device, offer);
    }

    static StandInCompositor* self(wl_resource* resource)
    {
        return static_cast<StandInCompositor*>(wl_resource_get_user_data(resource));
    }

    static void destroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

    static void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        static const struct wl_seat_interface requests {
            .get_pointer = [](wl_client*, wl_resource*, std::uint32_t) {},
            .get_keyboard = [](wl_client*, wl_resource*, std::uint32_t) {},
            .get_touch = [](wl_client*, wl_resource*, std::uint32_t) {}, .release = &destroyResource,
        };
        wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(seat, &requests, data, nullptr);
    }

    static void bindManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        static const struct zwlr_data_control_manager_v1_interface requests {
            .create_data_source = &StandInCompositor::createSource, .get_data_device = &StandInCompositor::getDevice,
            .destroy = &destroyResource,
        };
        wl_resource* manager =
            wl_resource_create(client, &zwlr_data_control_manager_v1_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(manager, &requests, data, nullptr);
    }

    static void getDevice(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*)
    {
        static const struct zwlr_data_control_device_v1_interface requests {
            .set_selection = &StandInCompositor::setSelection, .destroy = &destroyResource,
            .set_primary_selection = [](wl_client*, wl_resource*, wl_resource*) {},
        };
        auto* compositor = self(manager);
        wl_resource* device =
            wl_resource_create(client, &zwlr_data_control_device_v1_interface, wl_resource_get_version(manager), id);
        wl_resource_set_implementation(device, &requests, compositor,
                                       [](wl_resource* resource) { self(resource)->devices_.erase(resource); });
        compositor->devices_.insert(device);
        if (!compositor->quietWhileEmpty || compositor->selection_ != nullptr) {
            compositor->sendSelection(device);  // a new device learns the selection at once
        }
    }

    static void createSource(wl_client* client, wl_resource* manager, std::uint32_t id)
    {
        static const struct zwlr_data_control_source_v1_interface requests {
            .offer = [](wl_client*, wl_resource* resource,
                        const char* type) { self(resource)->sourceTypes_[resource].push_back(type); },
            .destroy = &destroyResource,
        };
        auto* compositor = self(manager);
        wl_resource* source = wl_resource_create(client, &zwlr_data_control_source_v1_interface, 1, id);
        wl_resource_set_implementation(source, &requests, compositor, [](wl_resource* resource) {
            auto* compositor = self(resource);
            compositor->sources_.erase(resource);
            compositor->sourceTypes_.erase(resource);
            if (compositor->selection_ != nullptr && compositor->selection_->source == resource) {
                compositor->selection_->source = nullptr;
                compositor->selection_->types.clear();
            }
        });
        compositor->sources_.insert(source);
    }

    static void setSelection(wl_client*, wl_resource* device, wl_resource* source)
    {
        auto* compositor = self(device);
        auto selection = std::make_shared<Selection>();
        if (source != nullptr) {
            selection->source = source;
            selection->types = compositor->sourceTypes_[source];
        }
        compositor->select(selection);
    }

    static constexpr struct zwlr_data_control_offer_v1_interface offerRequests {
        .receive =
            [](wl_client*, wl_resource* offer, const char* type, std::int32_t fd) {
                receive(*static_cast<std::shared_ptr<Selection>*>(wl_resource_get_user_data(offer)), type, fd);
                ::close(fd);
            },
        .destroy = &destroyResource,
    };

    wl_display* display_ = nullptr;
    std::string socket_;
    std::jthread thread_;
    std::mutex mutex_;
    std::vector<std::function<void()>> jobs_;
    // The compositor thread's own.
    std::set<wl_resource*> devices_;
    std::set<wl_resource*> sources_;
    std::map<wl_resource*, std::vector<std::string>> sourceTypes_;
    std::shared_ptr<Selection> selection_;
};

std::string randomBytes(std::size_t size)
{
    std::mt19937 generator(5);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// ---------------------------------------------------------------------------

class DataControlPasteboardTest : public ::testing::Test {
protected:
    DataControlPasteboardTest()
    {
        char pattern[] = "/tmp/quorvelai-data-control-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        folder = pattern;
        compositor.emplace(folder);
        // The session the pasteboard finds when it is first used.
        ::setenv("WAYLAND_DISPLAY", compositor->socket().c_str(), 1);
    }

    ~DataControlPasteboardTest() override
    {
        for (auto& client : clients) {
            client.stop();
        }
        std::filesystem::remove_all(folder);
    }

    Pasteboard& pasteboard() { return Pasteboard::general(); }

    // The pasteboard watches the seat once a native copy has moved its
    // change count; every later step is measured from there.
    void waitUntilWatching()
    {
        Pasteboard& watched = pasteboard();
        ASSERT_TRUE(spinMainLoopUntil([&] { return compositor->devices() == 1; }))
            << "the pasteboard never watched the seat";
        const long before = watched.changeCount();
        compositor->copyInNativeClient({{"text/plain;charset=utf-8", "最初のコピー"}});
        ASSERT_TRUE(spinMainLoopUntil([&] { return watched.changeCount() == before + 1; }))
            << "the seat's first copy never counted";
    }

    // Whatever X11 and the seat still report for what came before has been
    // handled: the count no longer moves.
    long settled()
    {
        gdk_display_sync(gdk_display_get_default());
        spinMainLoopFor(1s);
        return pasteboard().changeCount();
    }

    // An X11 client takes the clipboard; answers once X11 reported it.
    void xclipTakes(const std::string& text)
    {
        const auto file = folder / ("xclip-" + std::to_string(clients.size()));
        TestSupport::writeFile(file, text);
        const auto before = pasteboard().lastOwnerChangeTime();
        clients.emplace_back(
            TestSupport::ChildLaunch{.arguments = {"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()}});
        ASSERT_TRUE(spinMainLoopUntil([&] { return pasteboard().lastOwnerChangeTime() != before; }))
            << "xclip never took the clipboard";
    }

    std::optional<std::string> readText()
    {
        std::optional<std::optional<std::string>> result;
        pasteboard().readText([&](std::optional<std::string> text) { result = std::move(text); });
        EXPECT_TRUE(spinMainLoopUntil([&] { return result.has_value(); }, 30s)) << "the read never completed";
        return result.value_or(std::nullopt);
    }

    std::filesystem::path folder;
    std::optional<StandInCompositor> compositor;
    std::vector<TestSupport::ChildProcess> clients;
};

// A write of ours becomes the seat's selection too, served with our types
// and bytes (a large picture included) from the watch's own thread; the
// compositor telling us of it is no new copy, a newer write cancels it, and
// the next native copy counts once and is read from the seat.
TEST_F(DataControlPasteboardTest, AWriteOfOursIsTheSeatsSelectionAndNoNewCopy)
{
    ASSERT_NO_FATAL_FAILURE(waitUntilWatching());
    const std::string picture = randomBytes(3 * 1024 * 1024 + 17);
    const long before = settled();

    pasteboard().write({{"text/html", "<b>太字</b>"}, {"UTF8_STRING", "太字"}, {"image/png", picture}});
    EXPECT_EQ(pasteboard().changeCount(), before + 1);
    ASSERT_TRUE(spinMainLoopUntil([&] { return compositor->clientSelectionTypes().has_value(); }))
        << "the write never reached the seat";
    // X11's text target alone is offered under Wayland's text type as well.
    EXPECT_EQ(*compositor->clientSelectionTypes(),
              (std::vector<std::string>{"text/html", "UTF8_STRING", "image/png", "text/plain;charset=utf-8"}));
    for (const auto& [type, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"text/html", "<b>太字</b>"}, {"text/plain;charset=utf-8", "太字"}, {"image/png", picture}}) {
        // The paste runs on the test's thread while the main loop is idle:
        // the bytes come from the watch's thread.
        EXPECT_EQ(compositor->paste(type), bytes) << type;
    }
    EXPECT_EQ(compositor->paste("application/x-not-offered"), std::nullopt);
    // A reader that goes away mid-paste ends neither the program nor the
    // pastes after it.
    ASSERT_NO_FATAL_FAILURE(compositor->pasteAndHangUp("image/png", 1000));
    EXPECT_EQ(compositor->paste("image/png"), picture);
    EXPECT_EQ(settled(), before + 1) << "the seat's report of our own selection counted as a copy";

    pasteboard().writeText("二つ目");
    EXPECT_EQ(pasteboard().changeCount(), before + 2);
    ASSERT_TRUE(spinMainLoopUntil([&] { return compositor->paste("text/plain;charset=utf-8") == "二つ目"; }));
    EXPECT_TRUE(spinMainLoopUntil([&] { return compositor->liveSources() == 1; }))
        << "the replaced selection's source was kept";
    EXPECT_EQ(settled(), before + 2);

    compositor->copyInNativeClient({{"text/plain;charset=utf-8", "ネイティブ"}});
    EXPECT_TRUE(spinMainLoopUntil([&] { return pasteboard().changeCount() == before + 3; }));
    EXPECT_EQ(readText(), "ネイティブ");
    EXPECT_EQ(settled(), before + 3);
    EXPECT_TRUE(spinMainLoopUntil([&] { return compositor->liveSources() == 0; }))
        << "our cancelled selection's source was kept";
}

// A compositor that tells a new device nothing while its seat holds no
// selection (KWin, in a session where nobody has copied yet): the watch is
// connected all the same, and a write of ours becomes the seat's selection.
TEST_F(DataControlPasteboardTest, AWriteReachesASeatThatHeldNothingAndSaidNothing)
{
    compositor->quietWhileEmpty = true;
    Pasteboard& watched = pasteboard();
    ASSERT_TRUE(spinMainLoopUntil([&] { return compositor->devices() == 1; }))
        << "the pasteboard never watched the seat";
    // The connection's first round trip answered, on the watch's thread.
    spinMainLoopFor(1s);
    const long before = watched.changeCount();
    watched.writeText("#3366CC");
    EXPECT_EQ(watched.changeCount(), before + 1);
    EXPECT_TRUE(spinMainLoopUntil([&] { return compositor->paste("text/plain;charset=utf-8") == "#3366CC"; }))
        << "the write never reached the seat";
    EXPECT_EQ(settled(), before + 1) << "the seat's report of our own selection counted as a copy";
    compositor->copyInNativeClient({{"text/plain;charset=utf-8", "ネイティブ"}});
    EXPECT_TRUE(spinMainLoopUntil([&] { return watched.changeCount() == before + 2; }));
    EXPECT_EQ(readText(), "ネイティブ");
}

// When the watch ends, X11's owner changes count again: an X11 client's copy
// the seat never showed counts then, once, while the compositor's hand-on
// of a copy the seat already showed does not count a second time.
enum class Ending { finished, connectionDropped };
struct EndingCase {
    Ending ending;
    bool x11CopyAfterHandOn;
};

class DataControlWatchEndTest : public DataControlPasteboardTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(DataControlWatchEndTest, X11CountsAgainWithNoCopyLostOrDoubled)
{
    const auto [ending, x11Copy] = GetParam();
    ASSERT_NO_FATAL_FAILURE(waitUntilWatching());
    // The compositor hands the seat's copy on to X11 (as KWin does when an
    // X11 window gets the focus): no new copy.
    ASSERT_NO_FATAL_FAILURE(xclipTakes("最初のコピー"));
    const long before = settled();
    if (x11Copy) {
        // An X11 client's copy, which the seat has not shown yet.
        ASSERT_NO_FATAL_FAILURE(xclipTakes("X11のコピー"));
        EXPECT_EQ(settled(), before) << "the X11 copy counted before the seat showed it";
    }

    ending == Ending::finished ? compositor->finishDevices() : compositor->dropClients();
    const long expected = before + (x11Copy ? 1 : 0);
    EXPECT_TRUE(spinMainLoopUntil([&] { return pasteboard().changeCount() == expected; }));
    EXPECT_EQ(settled(), expected);
    EXPECT_EQ(readText(), x11Copy ? "X11のコピー" : "最初のコピー");

    // X11 alone from now on: every copy counts once, ours too.
    ASSERT_NO_FATAL_FAILURE(xclipTakes("その後のコピー"));
    EXPECT_EQ(settled(), expected + 1);
    EXPECT_EQ(readText(), "その後のコピー");
    pasteboard().writeText("私たちのコピー");
    EXPECT_EQ(settled(), expected + 2);
    EXPECT_EQ(readText(), "私たちのコピー");
}

INSTANTIATE_TEST_SUITE_P(Endings, DataControlWatchEndTest,
                         ::testing::Values(EndingCase{Ending::finished, false}, EndingCase{Ending::finished, true},
                                           EndingCase{Ending::connectionDropped, false},
                                           EndingCase{Ending::connectionDropped, true}),
                         [](const auto& info) {
                             return std::string(info.param.ending == Ending::finished ? "DeviceFinished"
                                                                                      : "ConnectionDropped") +
                                    (info.param.x11CopyAfterHandOn ? "AfterAnX11Copy" : "AfterAHandOn");
                         });

}  // namespace

// Real drags from a window of this program onto a drop target: what the drop
// collects, within its caps and its deadline, and what the resolver makes of
// it, downloads from a loopback server included.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Core/DropShelf/ClipboardDropItemProviderResolver.h"
#include "FakeClock.h"
#include "ImageFixtures.h"
#include "LoopbackHttpServer.h"
#include "MainLoopSpin.h"
#include "OwnDisplayRun.h"
#include "Platform/DropSnapshot.h"
#include "Platform/HttpFetcher.h"
#include "Platform/ImageCodec.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using Resolver = ClipboardDropItemProviderResolver;
using Payloads = std::vector<ClipboardDroppedPayload>;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// GTK 3's drag and drop works only on its default display: these tests run
// in a child of this program whose default display is private.
const TestSupport::OwnDisplayRun ownDisplay("QUORVELAI_DROP_DRAG_TEST_OWN_DISPLAY");

// A window offering targets with their bytes for dragging, as a copy. While
// `whileAsked` holds an action for a target, asking for that target runs it
// and then sends nothing, as a source that never answers.
class OfferingWindow {
public:
    using Offer = std::vector<std::pair<std::string, std::string>>;

    // Builds an undecorated 150 by 150 source window at (100, 100), clear of the target window
    // that SetUp places at (500, 100). The pointer's path runs from one window to the other.
    OfferingWindow()
    {
        window_.set_decorated(false);
        window_.set_size_request(150, 150);
        window_.move(100, 100);
        window_.add(area_);
        area_.add(label_);
        // Called when the drop side asks for a target. A target with an entry in whileAsked runs
        // that action and returns without setting data. Otherwise the offered bytes of the
        // matching type are copied in 8-bit format. A target missing from the offer leaves the
        // selection unset.
        area_.signal_drag_data_get().connect(
            [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
                const std::string target = data.get_target();
                if (const auto action = whileAsked.find(target); action != whileAsked.end()) {
                    action->second();
                    return;
                }
                for (const auto& [type, bytes] : offer_) {
                    if (type == target) {
                        data.set(target, 8, reinterpret_cast<const guint8*>(bytes.data()), int(bytes.size()));
                    }
                }
            });
        // Counts finished drags on the source side, so that drag() can wait for the previous drag
        // to end before a test goes on.
        area_.signal_drag_end().connect([this](const Glib::RefPtr<Gdk::DragContext>&) { ++ends; });
        window_.show_all();
    }

    // Replaces the whole previous offer and registers one target entry per type, in offer order,
    // for button 1 and the copy action. drag() calls this before it presses the button.
    void offer(Offer offer)
    {
        offer_ = std::move(offer);
        std::vector<Gtk::TargetEntry> targets;
        for (const auto& [type, bytes] : offer_) {
            targets.emplace_back(type);
        }
        area_.drag_source_set(targets, Gdk::BUTTON1_MASK, Gdk::ACTION_COPY);
    }

    Gtk::Widget& area() { return area_; }
    // Keyed by target name. Tests fill it before calling drag(); an action runs inside the
    // source's data request, so it may spin the main loop and move the fake clock.
    std::map<std::string, std::function<void()>> whileAsked;
    int ends = 0;

private:
    Gtk::Window window_{Gtk::WINDOW_TOPLEVEL};
    Gtk::EventBox area_;
    Gtk::Label label_{"drag me"};
    Offer offer_;
};

class ClipboardDropDragTest : public TestSupport::TestHomeFixture {
protected:
    // Refuses to run outside the child on the private display. It then sets up a 200 by 200 target
    // whose DropTarget accepts the resolver's types. Each drop's snapshot is recorded first and
    // then resolved with the shared fetcher and fake clock. Each resolution's payloads are
    // appended to `payloads`.
    void SetUp() override
    {
        ASSERT_TRUE(ownDisplay.isChild()) << "runs only as a child on a private display";
        targetWindow_.set_decorated(false);
        targetWindow_.set_size_request(200, 200);
        targetWindow_.move(500, 100);
        targetWindow_.add(targetArea_);
        targetWindow_.show_all();
        // The cap is 1 MiB per representation, and the deadline is 2000 ms on the fake clock. The
        // deadline test offers one byte over the cap and moves the clock by hand to reach the
        // deadline exactly.
        target_ = std::make_unique<Platform::DropTarget>(targetArea_, Resolver::acceptedTypeIdentifiers(),
                                                         Platform::DropTarget::Limits{1024 * 1024, 2000ms}, clock);
        target_->signalDrop().connect([this](const Platform::DropSnapshot& snapshot) {
            snapshots.push_back(snapshot);
            Resolver::resolveDropPayloads(
                snapshot, [this](Payloads resolved) { payloads.push_back(std::move(resolved)); },
                {*fetcher,
                 clock,
                 {.maximumDownloadBytes = 1024 * 1024, .downloadTimeLimit = 2s, .dropTimeLimit = 10s}});
        });
        // Waits up to 10 s for both areas to be mapped. A further 100 ms lets pending events be
        // handled before drag() reads window origins.
        ASSERT_TRUE(spinMainLoopUntil([&] { return source.area().get_mapped() && targetArea_.get_mapped(); }, 10s));
        spinMainLoopFor(100ms);
    }

    // Destroys the drop target first, while the area it watches still exists.
    void TearDown() override { target_.reset(); }

    // Drags the source's offer onto the target and waits for the drop.
    void drag(OfferingWindow::Offer offer)
    {
        // The counts taken before the drag let the waits below react only to this drag's drop and
        // end, not to earlier ones.
        source.offer(std::move(offer));
        const std::size_t before = snapshots.size();
        const int endsBefore = source.ends;
        // Centres are in root coordinates, the same space xdotool moves the pointer in.
        const auto from = centreOf(source.area());
        const auto to = centreOf(targetArea_);
        moveTo(from);
        xdotool({"mousedown", "1"});
        // Ten synchronous steps with integer division. With centres (175, 175) and (600, 200),
        // step 5 lands on (175 + 2125 / 10, 175 + 125 / 10) = (387, 187), and step 10 lands on the
        // target centre.
        for (int step = 1; step <= 10; ++step) {
            moveTo({from.first + (to.first - from.first) * step / 10,
                    from.second + (to.second - from.second) * step / 10});
        }
        xdotool({"mouseup", "1"});
        // Both waits are needed: the drop snapshot may arrive before the source reports the drag's
        // end, and the next drag must not start on a live one.
        ASSERT_TRUE(spinMainLoopUntil([&] { return snapshots.size() > before; }, 10s)) << "dropped";
        ASSERT_TRUE(spinMainLoopUntil([&] { return source.ends > endsBefore; }, 10s)) << "the drag ended";
    }

    // The payloads of the last drop, once resolved.
    Payloads resolved()
    {
        // Waits up to 20 s until every recorded drop has a resolution, then returns the latest
        // one. If nothing resolved, it returns an empty list, so the caller's expectation fails
        // instead of reading out of range.
        EXPECT_TRUE(spinMainLoopUntil([&] { return payloads.size() == snapshots.size(); }, 20s));
        return payloads.empty() ? Payloads{} : payloads.back();
    }

    std::pair<int, int> centreOf(Gtk::Widget& widget)
    {
        int x = 0;
        int y = 0;
        // The origin of the widget's GDK window, plus half the allocated size, gives the centre.
        widget.get_window()->get_origin(x, y);
        return {x + widget.get_allocated_width() / 2, y + widget.get_allocated_height() / 2};
    }

    void moveTo(std::pair<int, int> point)
    {
        // The --sync flag makes xdotool wait until the pointer has actually moved before
        // returning.
        xdotool({"mousemove", "--sync", std::to_string(point.first), std::to_string(point.second)});
    }

    // Prepends the program name and fails the test with xdotool's standard error on failure. It
    // then spins 30 ms so that GTK handles the events of each step before the next one.
    void xdotool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "xdotool");
        const auto result = TestSupport::runCommand(arguments);
        ASSERT_TRUE(result.succeeded()) << result.standardError;
        spinMainLoopFor(30ms);
    }

    TestSupport::FakeClock clock;
    std::unique_ptr<Platform::HttpFetcher> fetcher = Platform::HttpFetcher::create(clock);
    OfferingWindow source;
    std::vector<Platform::DropSnapshot> snapshots;
    std::vector<Payloads> payloads;

private:
    Gtk::Window targetWindow_{Gtk::WINDOW_TOPLEVEL};
    Gtk::EventBox targetArea_;
    std::unique_ptr<Platform::DropTarget> target_;
};

// Expects exactly one payload and returns its data. On any other count, or a non-data payload, it
// returns a static empty Data, so the caller's checks fail rather than throw.
const ClipboardDroppedPayload::Data& onlyImage(const Payloads& payloads)
{
    static const ClipboardDroppedPayload::Data none;
    EXPECT_EQ(payloads.size(), 1u);
    if (payloads.size() != 1 || !std::holds_alternative<ClipboardDroppedPayload::Data>(payloads[0].value)) {
        return none;
    }
    return std::get<ClipboardDroppedPayload::Data>(payloads[0].value);
}

// The smallest GIF: one transparent pixel.
const std::string gifBytes("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF\x21\xF9\x04\x01\x00\x00\x00\x00"
                           "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                           43);

TEST_F(ClipboardDropDragTest, DISABLED_ImageBytesOfEveryKindBecomeShelfImages)
{
    namespace Codec = Platform::ImageCodec;
    Codec::Image image = TestSupport::solidImage(5, 3, {10, 120, 230});
    image.rgba[0] = 250;  // one pixel of another colour, so that order matters
    // TIFF is always tried and AVIF only where an encoder exists. Both should reach the shelf
    // re-encoded as PNG.
    std::vector<std::pair<std::string, std::string>> reencoded = {{"image/tiff", *Codec::encodeTIFF(image)}};
    const bool avif = Codec::canEncodeAVIF();
    if (avif) {
        reencoded.emplace_back("image/avif", *Codec::encodeAVIF(image, 90));
    }
    // One drag per type, each offering that type alone. The PNG is compared with a decode of the
    // offered bytes rather than with `image`, so the check covers the conversion and not the
    // encoder's fidelity.
    for (const auto& [type, bytes] : reencoded) {
        drag({{type, bytes}});
        const Payloads result = resolved();
        const auto& data = onlyImage(result);
        EXPECT_EQ(data.suggestedFileName, "image.png") << type;
        ASSERT_TRUE(Codec::isPNG(data.bytes)) << type;
        const auto original = Codec::decode(bytes);
        const auto converted = Codec::decode(data.bytes);
        ASSERT_TRUE(original && converted) << type;
        EXPECT_EQ(converted->width, 5) << type;
        EXPECT_EQ(converted->height, 3) << type;
        EXPECT_EQ(converted->rgba, original->rgba) << type << ": the same pixels";
    }

    const std::string png = TestSupport::pngOf(4, 4);
    // PNG bytes next to HTML that links to port 9 on loopback: the result is the PNG alone,
    // unchanged, and the link adds no second payload.
    drag({{"image/png", png}, {"text/html", "<img src='http://127.0.0.1:9/x.png'>"}});
    EXPECT_EQ(resolved(), (Payloads{ClipboardDroppedPayload::data(png, "image.png")})) << "byte for byte";
    drag({{"image/gif", gifBytes}});
    EXPECT_EQ(resolved(), (Payloads{ClipboardDroppedPayload::data(gifBytes, "image.gif")}));
    // The skip is reported only after all the other drags have run.
    if (!avif) {
        GTEST_SKIP() << "libheif has no AV1 encoder here: the AVIF drag did not run";
    }
}

TEST_F(ClipboardDropDragTest, DISABLED_AnHTMLOnlyDragDownloadsTheImageItLinksTo)
{
    // Serves from a folder inside the test home; path /a answers with the PNG and an image/png
    // content type.
    TestSupport::LoopbackHttpServer server(home.root() / "server");
    const std::string png = TestSupport::pngOf(6, 2);
    server.setAnswer("/a", {.contentType = "image/png", .body = png});
    // The upper-case tag and the &amp; entity are accepted. The request target below shows the
    // entity decoded to a plain ampersand.
    drag({{"text/html", "<IMG SRC='" + server.url("/a?x=1&amp;y=2") + "'>"}});
    // The drag offered HTML alone, so the snapshot holds a single provider.
    ASSERT_EQ(snapshots.back().providers.size(), 1u);
    EXPECT_EQ(resolved(), (Payloads{ClipboardDroppedPayload::data(png, "a.png")}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/a?x=1&y=2");
    // The download is expected to carry the downloader's own User-Agent and a Referer of the
    // loopback origin.
    EXPECT_EQ(requests[0].header("User-Agent"), std::string(ClipboardDropRemoteImageDownloader::userAgent));
    EXPECT_EQ(requests[0].header("Referer"), "http://127.0.0.1/");

    // A drag of a text without any link adds nothing.
    drag({{"UTF8_STRING", "just words"}});
    EXPECT_EQ(resolved(), Payloads{});
    // Still one request: the text drag fetched nothing.
    EXPECT_EQ(server.requests().size(), 1u);
}

// The source answers the text at once, the oversized HTML too, and never the
// plain text: the drop ends at its deadline with the text alone.
TEST_F(ClipboardDropDragTest, DISABLED_ADropEndsAtItsDeadlineWithWhatArrivedWithinTheCap)
{
    // The action runs inside the source's request for text/plain, which is never answered. After
    // 300 ms of real time, and then 1999 ms on the fake clock, no snapshot exists yet. The last 1
    // ms reaches the 2000 ms deadline, and the snapshot must then arrive while the request is
    // still open.
    bool deadlinePassed = false;
    source.whileAsked["text/plain"] = [&] {
        spinMainLoopFor(300ms);
        EXPECT_TRUE(snapshots.empty()) << "still waiting for the plain text";
        clock.advance(1999ms);
        spinMainLoopFor(100ms);
        EXPECT_TRUE(snapshots.empty());
        clock.advance(1ms);
        deadlinePassed = spinMainLoopUntil([&] { return !snapshots.empty(); }, 5s);
    };
    // The HTML is one byte over the 1 MiB cap and is answered but not kept. The caption is
    // answered and kept. The plain text never arrives.
    drag({{"text/html", std::string(1024 * 1024 + 1, 'h')}, {"UTF8_STRING", "caption"}, {"text/plain", "late"}});
    EXPECT_TRUE(deadlinePassed);
    ASSERT_EQ(snapshots.size(), 1u);
    ASSERT_EQ(snapshots[0].providers.size(), 1u);
    // Only the caption survives, under the target name the source used.
    EXPECT_EQ(snapshots[0].providers[0].representations(),
              (std::vector<Platform::DropRepresentation>{{"UTF8_STRING", "caption"}}));
    // A caption with no link resolves to no payload at all.
    EXPECT_EQ(resolved(), Payloads{});
}

// Runs in the parent process: starts the child on the private display and runs every
// ClipboardDropDragTest test there.
TEST(ClipboardDropDragAndDropTest, Drags)
{
    ownDisplay.runAll("ClipboardDropDragTest");
}

}  // namespace

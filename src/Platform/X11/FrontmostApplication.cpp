/*
 * Describes the application whose window has the keyboard on an X11 display: a display name, an
 * identifier and a 48 × 48 PNG icon. current() finds that window through the window manager's
 * _NET_ACTIVE_WINDOW when one maintains it, accepting it only if it carries WM_STATE, and
 * otherwise through the X input focus, mapped to the nearest window carrying WM_CLASS. describe()
 * matches the class and instance names against the installed desktop entries, falling back to the
 * class name and then to the process's name from /proc. The icon is the _NET_WM_ICON image nearest
 * 48 pixels, else the entry's themed icon. X requests that can hit a window that has vanished run
 * inside a GDK error trap.
 */
#include "Platform/FrontmostApplication.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include "Platform/ImageCodec.h"
#include "Platform/ThemedIcon.h"

// X11 last: Xlib's macros break glibmm and friends.
#include "Platform/X11/X11Properties.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace Platform {

namespace {

// Side of the square every icon PNG is made to, and the size the _NET_WM_ICON images are measured
// against.
constexpr int iconSize = 48;
// _NET_WM_ICON images larger than this on either side are not believed.
constexpr unsigned long largestIconSide = 4096;
// How deep below a top-level window its client window is looked for.
constexpr int clientSearchDepth = 4;

// Folds ASCII letters only: "Editor" equals "editor", while bytes outside ASCII must match
// exactly; strings of different length never match.
bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

// Scaled into 48 × 48, keeping its proportions; a narrow or flat image is
// centred on transparency.
ImageCodec::Image fitIntoIconSquare(const ImageCodec::Image& image)
{
    // A square image needs no padding; it is resized only when its side is not already 48.
    if (image.width == image.height) {
        return image.width == iconSize ? image : ImageCodec::resized(image, iconSize, iconSize);
    }
    // Example: 96 × 32 gives a scale of 0.5, so the image is scaled to 48 × 16 and placed at left
    // 0, top 16. The clamp keeps a 1000 × 1 image at least one pixel high instead of rounding it
    // to zero.
    const double scale = static_cast<double>(iconSize) / std::max(image.width, image.height);
    const int width = std::clamp(static_cast<int>(std::lround(image.width * scale)), 1, iconSize);
    const int height = std::clamp(static_cast<int>(std::lround(image.height * scale)), 1, iconSize);
    const auto scaled = ImageCodec::resized(image, width, height);
    // All bytes zero: the margins around the scaled image are fully transparent.
    ImageCodec::Image square{iconSize, iconSize, std::vector<std::uint8_t>(iconSize * iconSize * 4, 0)};
    const int left = (iconSize - width) / 2;
    const int top = (iconSize - height) / 2;
    for (int y = 0; y < height; ++y) {
        // Copies one scaled row of width × 4 bytes into square row top + y, left pixels in;
        // offsets are widened to ptrdiff_t before they are multiplied.
        std::copy_n(scaled.rgba.begin() + static_cast<std::ptrdiff_t>(y) * width * 4, width * 4,
                    square.rgba.begin() + (static_cast<std::ptrdiff_t>(top + y) * iconSize + left) * 4);
    }
    return square;
}

std::optional<std::string> iconPNG(const ImageCodec::Image& image)
{
    // A zero side would divide by zero in the scale, so such an image gives no icon.
    if (image.width <= 0 || image.height <= 0) {
        return std::nullopt;
    }
    return ImageCodec::encodePNG(fitIntoIconSquare(image));
}

// The program name of a process on this machine.
std::string programName(long pid)
{
    // Zero, from a window without _NET_WM_PID, gives an empty name without touching /proc.
    if (pid <= 0) {
        return {};
    }
    // For a process that is gone the stream fails to open and getline leaves the name empty.
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// Lets a unique_ptr drop the one GAppInfo reference it owns.
struct AppInfoDeleter {
    void operator()(GAppInfo* info) const { g_object_unref(info); }
};
using AppInfoHandle = std::unique_ptr<GAppInfo, AppInfoDeleter>;

// Example: "org.example.Editor.desktop" becomes "org.example.Editor"; an entry without an id gives
// an empty string.
std::string desktopEntryId(GAppInfo* info)
{
    std::string id = g_app_info_get_id(info) != nullptr ? g_app_info_get_id(info) : "";
    constexpr std::string_view suffix = ".desktop";
    if (id.ends_with(suffix)) {
        id.erase(id.size() - suffix.size());
    }
    return id;
}

// The installed application a window class belongs to: the entry that names
// the class as its StartupWMClass first, else the entry whose id is the class
// or the instance name.
AppInfoHandle desktopEntryFor(std::string_view windowClass, std::string_view instanceName)
{
    // Empty strings on either side never match, so a window without WM_CLASS matches no entry.
    const auto matches = [&](std::string_view text) {
        return !text.empty() && ((!windowClass.empty() && equalIgnoringCase(text, windowClass)) ||
                                 (!instanceName.empty() && equalIgnoringCase(text, instanceName)));
    };
    GList* all = g_app_info_get_all();
    GAppInfo* byWindowClass = nullptr;
    GAppInfo* byId = nullptr;
    // The first StartupWMClass match ends the search; only the first id match is remembered,
    // because a later entry may still claim the class as its StartupWMClass and win.
    for (GList* item = all; item != nullptr && byWindowClass == nullptr; item = item->next) {
        auto* info = G_APP_INFO(item->data);
        if (!G_IS_DESKTOP_APP_INFO(info)) {
            continue;
        }
        const char* startupClass = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
        if (startupClass != nullptr && matches(startupClass)) {
            byWindowClass = info;
        } else if (byId == nullptr && matches(desktopEntryId(info))) {
            byId = info;
        }
    }
    GAppInfo* found = byWindowClass != nullptr ? byWindowClass : byId;
    // Takes a reference of its own before the list and every entry in it are unreferenced, so the
    // handle outlives the list.
    AppInfoHandle handle(found != nullptr ? G_APP_INFO(g_object_ref(found)) : nullptr);
    g_list_free_full(all, g_object_unref);
    return handle;
}

class X11FrontmostApplication final : public FrontmostApplication {
public:
    // A null or non-X11 display leaves display_ null, and current() then returns nothing.
    explicit X11FrontmostApplication(GdkDisplay* display)
        : display_(display != nullptr && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY(g_object_ref(display)) : nullptr)
    {
    }

    ~X11FrontmostApplication() override
    {
        if (display_ != nullptr) {
            g_object_unref(display_);
        }
    }

    std::optional<ApplicationInfo> current() const override
    {
        if (display_ == nullptr) {
            return std::nullopt;
        }
        const auto window = activeWindow();
        if (!window || !exists(*window)) {
            return std::nullopt;  // a window manager may name a window that is gone
        }
        return describe(*window);
    }

private:
    struct WindowClass {
        std::string instanceName;
        std::string className;
    };

    Display* xdisplay() const { return gdk_x11_display_get_xdisplay(display_); }
    Window root() const { return DefaultRootWindow(xdisplay()); }
    Atom atom(const char* name) const { return gdk_x11_get_xatom_by_name_for_display(display_, name); }

    std::vector<unsigned long> property32(Window window, Atom property, Atom type, long maximumItems = 1024) const
    {
        return X11Properties::read32(display_, window, property, type, maximumItems);
    }

    std::optional<Window> activeWindow() const
    {
        if (X11Properties::windowManagerMaintainsActiveWindow(display_)) {
            const auto active = property32(root(), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
            // A managed client window carries WM_STATE; a window manager may
            // still name a window that is gone, whose id may even be reused.
            if (active.empty() || active.front() == None || !isManaged(active.front())) {
                return std::nullopt;
            }
            return active.front();  // the client window itself, inside its frame
        }
        // Starts as None so that a request that fails inside the ignored trap leaves no window.
        Window focus = None;
        int revert = 0;
        gdk_x11_display_error_trap_push(display_);
        XGetInputFocus(xdisplay(), &focus, &revert);
        gdk_x11_display_error_trap_pop_ignored(display_);
        // None, PointerRoot or the root window means no application window has the keyboard.
        if (focus == None || focus == PointerRoot || focus == root()) {
            return std::nullopt;
        }
        // The focus is often a toolkit's child window or a window manager's frame, so it is mapped
        // to the window that carries WM_CLASS.
        return clientWindow(focus);
    }

    std::optional<WindowClass> windowClass(Window window) const
    {
        // Zero-initialised so both name pointers can be tested and freed whether or not the call
        // filled them.
        XClassHint hint{};
        gdk_x11_display_error_trap_push(display_);
        const Status status = XGetClassHint(xdisplay(), window, &hint);
        const bool failed = gdk_x11_display_error_trap_pop(display_) != 0;
        std::optional<WindowClass> found;
        // An X error (the window vanished) or a zero status means no WM_CLASS; a missing name
        // within it becomes an empty string.
        if (!failed && status != 0) {
            found = WindowClass{hint.res_name != nullptr ? hint.res_name : "",
                                hint.res_class != nullptr ? hint.res_class : ""};
        }
        if (hint.res_name != nullptr) {
            XFree(hint.res_name);
        }
        if (hint.res_class != nullptr) {
            XFree(hint.res_class);
        }
        return found;
    }

    bool isManaged(Window window) const
    {
        const Atom state = atom("WM_STATE");
        // WM_STATE is read with the type WM_STATE; a non-empty result means a window manager
        // manages the window.
        return !property32(window, state, state).empty();
    }

    bool exists(Window window) const
    {
        XWindowAttributes attributes{};
        gdk_x11_display_error_trap_push(display_);
        const Status status = XGetWindowAttributes(xdisplay(), window, &attributes);
        // A window id that no longer exists makes the request fail, which the trap turns into
        // false.
        return gdk_x11_display_error_trap_pop(display_) == 0 && status != 0;
    }

    bool hasWindowClass(Window window) const { return windowClass(window).has_value(); }

    struct Family {
        Window parent = None;
        std::vector<Window> children;
    };

    std::optional<Family> family(Window window) const
    {
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        gdk_x11_display_error_trap_push(display_);
        const Status status = XQueryTree(xdisplay(), window, &rootReturn, &parent, &children, &count);
        const bool failed = gdk_x11_display_error_trap_pop(display_) != 0;
        std::optional<Family> found;
        if (!failed && status != 0) {
            // Copies the Xlib children array so it can be freed below; the parent is None for the
            // root.
            found = Family{parent, std::vector<Window>(children, children + count)};
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    // The application window a window belongs to: itself or the nearest
    // ancestor that carries WM_CLASS (toolkits focus a child of their
    // top-level window), else the client inside its top-level frame.
    Window clientWindow(Window window) const
    {
        Window topLevel = window;
        // Climbs toward the root, remembering the last window passed as topLevel. Example: focus
        // on child C of application window A inside frame F; C has no class and A has one, so A is
        // returned.
        for (Window current = window; current != None && current != root();) {
            if (hasWindowClass(current)) {
                return current;
            }
            const auto relatives = family(current);
            if (!relatives) {
                break;
            }
            topLevel = current;
            current = relatives->parent;
        }
        // Otherwise a breadth-first search below topLevel (typically a frame) returns the nearest
        // descendant carrying WM_CLASS, at most clientSearchDepth levels down; topLevel itself
        // already failed that test while climbing.
        std::deque<std::pair<Window, int>> queue{{topLevel, 0}};
        while (!queue.empty()) {
            const auto [current, depth] = queue.front();
            queue.pop_front();
            if (current != topLevel && hasWindowClass(current)) {
                return current;
            }
            if (depth < clientSearchDepth) {
                if (const auto relatives = family(current)) {
                    for (const Window child : relatives->children) {
                        queue.emplace_back(child, depth + 1);
                    }
                }
            }
        }
        // With no classed window found, topLevel is described and its names are empty.
        return topLevel;
    }

    ApplicationInfo describe(Window window) const
    {
        // The process id is used only for the /proc name fallback; 0 when the window has none.
        const auto pid = property32(window, atom("_NET_WM_PID"), XA_CARDINAL);
        const long processId = pid.empty() ? 0 : static_cast<long>(pid.front());
        const auto names = windowClass(window).value_or(WindowClass{});
        const AppInfoHandle entry = desktopEntryFor(names.className, names.instanceName);

        ApplicationInfo info;
        if (entry) {
            info.localizedName = g_app_info_get_display_name(entry.get());
            info.bundleIdentifier = desktopEntryId(entry.get());
        }
        // The class name is preferred; WM_CLASS ("editor", "Editor") with no matching entry gives
        // "Editor" as both name and identifier, and /proc is read only when both names are empty.
        const std::string& windowClassName = !names.className.empty() ? names.className : names.instanceName;
        if (info.localizedName.empty()) {
            info.localizedName = !windowClassName.empty() ? windowClassName : programName(processId);
        }
        if (info.bundleIdentifier.empty()) {
            info.bundleIdentifier = !windowClassName.empty() ? windowClassName : programName(processId);
        }
        // The window's own icon comes first; the entry's themed icon is used only when the window
        // yields none.
        info.iconPNG = windowIcon(window);
        if (!info.iconPNG && entry) {
            info.iconPNG = themedIcon(entry.get());
        }
        return info;
    }

    // _NET_WM_ICON: one or more images, each its width, its height and then
    // its pixels as ARGB cardinals (longs here, as Xlib delivers them). The
    // one nearest 48 pixels is used; a larger one wins a tie.
    std::optional<std::string> windowIcon(Window window) const
    {
        // A limit of 16 Mi items leaves room for several large images in one property.
        const auto items = property32(window, atom("_NET_WM_ICON"), XA_CARDINAL, 16L * 1024 * 1024);
        std::size_t best = 0;
        unsigned long bestWidth = 0;
        unsigned long bestHeight = 0;
        const auto distance = [](unsigned long width, unsigned long height) {
            return std::abs(static_cast<long>(std::max(width, height)) - iconSize);
        };
        for (std::size_t at = 0; at + 2 <= items.size();) {
            // The mask keeps the low 32 bits, the whole value when a long is 64 bits wide.
            const unsigned long width = items[at] & 0xFFFFFFFFUL;
            const unsigned long height = items[at + 1] & 0xFFFFFFFFUL;
            // Comparing the pixel count with the items left stops the walk at a truncated image
            // instead of reading past the end; sides of at most 4096 also keep width × height from
            // overflowing.
            if (width == 0 || height == 0 || width > largestIconSide || height > largestIconSide ||
                width * height > items.size() - at - 2) {
                break;  // a damaged list: keep what was read before
            }
            // Example: images of 16, 32, 64 and 128 pixels lie 32, 16, 16 and 80 from 48; 32
            // replaces 16, then 64 ties with 32 and wins by being larger, and 128 stays out.
            const bool nearer = bestWidth == 0 || distance(width, height) < distance(bestWidth, bestHeight) ||
                                (distance(width, height) == distance(bestWidth, bestHeight) &&
                                 std::max(width, height) > std::max(bestWidth, bestHeight));
            if (nearer) {
                best = at + 2;
                bestWidth = width;
                bestHeight = height;
            }
            // Skips the width, the height and width × height pixels to reach the next image.
            at += 2 + width * height;
        }
        if (bestWidth == 0) {
            return std::nullopt;
        }
        ImageCodec::Image image{static_cast<int>(bestWidth), static_cast<int>(bestHeight), {}};
        image.rgba.reserve(bestWidth * bestHeight * 4);
        for (std::size_t i = 0; i < bestWidth * bestHeight; ++i) {
            // Each ARGB cardinal becomes R, G, B and A bytes: shifts of 16, 8 and 0 give the
            // colours and 24 the alpha, with the uint8_t casts dropping the higher bits.
            const unsigned long argb = items[best + i];
            image.rgba.push_back(static_cast<std::uint8_t>(argb >> 16));
            image.rgba.push_back(static_cast<std::uint8_t>(argb >> 8));
            image.rgba.push_back(static_cast<std::uint8_t>(argb));
            image.rgba.push_back(static_cast<std::uint8_t>(argb >> 24));
        }
        return iconPNG(image);
    }

    // The desktop entry's icon from the icon theme (or its file), at 48 px.
    std::optional<std::string> themedIcon(GAppInfo* entry) const
    {
        const auto image =
            ThemedIcon::pixels(gdk_display_get_default_screen(display_), g_app_info_get_icon(entry), iconSize);
        return image ? iconPNG(*image) : std::nullopt;
    }

    GdkDisplay* display_;
};

}  // namespace

// Built on the first call with whichever display GDK has as its default at that moment.
FrontmostApplication& FrontmostApplication::system()
{
    // Never destroyed: no static destructor may touch GDK after exit.
    static auto* instance = new X11FrontmostApplication(gdk_display_get_default());
    return *instance;
}

std::unique_ptr<FrontmostApplication> FrontmostApplication::forDisplay(GdkDisplay* display)
{
    // A separate instance owned by the caller; a null or non-X11 display gives one whose current()
    // always returns nothing.
    return std::make_unique<X11FrontmostApplication>(display);
}

}  // namespace Platform

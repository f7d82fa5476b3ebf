// The editor on screens of several kinds, measured the way the musician meets it: the editor's X window in screen
// pixels, and the keyboard's bottom found in the pixels the X server shows. The screen's size comes from the X
// server the host runs on (xvfb-run's -screen); the options say what the host does:
//   --host-scale F    the host draws plug-in interfaces at F (a DAW's interface scaling, handed over through
//                     IPlugViewContentScaleSupport) and frames the editor in whatever size it asks for
//   --saved-scale S   the project's state holds the editor scale S, saved on another screen
#include "EmbeddingHost.h"

#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <X11/Xutil.h>

#include <optional>

namespace embedding {

namespace {

// The plug-in's state with another editor scale in it, handed back the way a host loads a project. The plug-in's
// part is its XML text behind a magic number and the text's length, with a zero after it; the framework's own part
// follows and is kept.
bool loadStateWithScale(Plugin& plugin, double scale)
{
    MemoryStream saved;
    if (plugin.component->getState(&saved) != kResultOk || saved.bytes.size() < 8)
        return false;
    uint32_t length = 0;
    std::memcpy(&length, saved.bytes.data() + 4, 4);
    if (8 + static_cast<size_t>(length) + 1 > saved.bytes.size())
        return false;
    std::string xml = saved.bytes.substr(8, length);
    const std::string attribute = "ui_scale=\"";
    const auto at = xml.find(attribute);
    if (at == std::string::npos)
        return false;
    const auto valueAt = at + attribute.size();
    xml.replace(valueAt, xml.find('"', valueAt) - valueAt, std::to_string(scale));

    MemoryStream project;
    const uint32_t newLength = static_cast<uint32_t>(xml.size());
    project.bytes = saved.bytes.substr(0, 4);
    project.bytes.append(reinterpret_cast<const char*>(&newLength), 4);
    project.bytes += xml;
    project.bytes.push_back('\0');
    project.bytes += saved.bytes.substr(8 + length + 1);
    return plugin.component->setState(&project) == kResultOk;
}

struct Screen {
    int width = 0, height = 0;
};

// The editor's X window as the X server has it.
struct Shown {
    int x = 0, y = 0, width = 0, height = 0;  // in screen pixels, relative to the screen
    std::optional<int> keyboardBottom;        // the last screen row of the keys, when it is on the screen
};

bool isLight(unsigned long pixel)
{
    const auto r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return r > 170 && g > 170 && b > 170;
}

// The keys sit at the editor's bottom across nearly its whole width: a white key's lower part is a row that is
// light over most of the editor's width. The keyboard's bottom is the last such row with a darker one below it
// on the screen; a keyboard that runs past the screen's edge has no bottom on it.
std::optional<int> keyboardBottomOnScreen(Display* display, const Shown& window, const Screen& screen)
{
    const int left = std::max(window.x, 0), top = std::max(window.y, 0);
    const int right = std::min(window.x + window.width, screen.width);
    const int bottom = std::min(window.y + window.height, screen.height);
    if (right - left < 8 || bottom - top < 8)
        return std::nullopt;
    XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (image == nullptr)
        return std::nullopt;
    const auto lightRow = [&](int row) {
        int light = 0;
        for (int x = 0; x < image->width; ++x)
            light += isLight(XGetPixel(image, x, row)) ? 1 : 0;
        return light * 10 > image->width * 8;
    };
    std::optional<int> found;
    for (int row = image->height - 1; row > 0 && !found.has_value(); --row)
        if (lightRow(row))
            found = row;
    const bool edgeOnScreen = found.has_value() && *found + 1 < image->height && !lightRow(*found + 1);
    XDestroyImage(image);
    if (!edgeOnScreen)
        return std::nullopt;
    return top + *found;
}

Shown measure(Host& host, const Screen& screen)
{
    // The host's own requests (its frame following the editor's size) go out, and the editor paints what they
    // uncover.
    XSync(host.display, False);
    host.runLoop.runFor(600);

    Shown shown;
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (host.editorWindow == 0
        || XGetGeometry(host.display, host.editorWindow, &root, &x, &y, &width, &height, &border, &depth) == 0)
        return shown;
    XTranslateCoordinates(host.display, host.editorWindow, root, 0, 0, &shown.x, &shown.y, &child);
    shown.width = static_cast<int>(width);
    shown.height = static_cast<int>(height);
    shown.keyboardBottom = keyboardBottomOnScreen(host.display, shown, screen);
    return shown;
}

void setHostScale(Host& host, float scale)
{
    IPlugViewContentScaleSupport* support = nullptr;
    if (host.view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&support)) == kResultOk
        && support != nullptr) {
        support->setContentScaleFactor(scale);
        support->release();
    }
}

// The host's frame, noting the largest size the editor ever asked it for: a DAW may keep the size a plug-in
// window first took as its smallest, so even a passing request beyond the screen would strand the window there.
class WatchedFrame final : public IPlugFrame {
public:
    explicit WatchedFrame(PlugFrame& f) : frame(f) {}

    int widest = 0, tallest = 0;

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override
    {
        widest = std::max(widest, newSize->getWidth());
        tallest = std::max(tallest, newSize->getHeight());
        return frame.resizeView(view, newSize);
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = this;
            return kResultOk;
        }
        return frame.queryInterface(iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    PlugFrame& frame;
};

// A DAW's plug-in window: a top-level as large as the screen with the frame the editor lives in near its top left.
// The host hands over its scale (when it has one) before the editor shows, as it does when it opens the window, and
// follows every size the editor asks for.
bool openOn(Host& host, WatchedFrame& watched, const Screen& screen, std::optional<float> hostScale)
{
    const Window root = DefaultRootWindow(host.display);
    host.topLevel = XCreateSimpleWindow(host.display, root, 0, 0, static_cast<unsigned>(screen.width),
                                        static_cast<unsigned>(screen.height), 0, 0, 0x202020);
    host.frame.parent = XCreateSimpleWindow(host.display, host.topLevel, 24, 48, 400, 300, 0, 0, 0);
    XMapWindow(host.display, host.frame.parent);
    XMapWindow(host.display, host.topLevel);
    XSync(host.display, False);

    host.view = host.plugin.controller->createView(Vst::ViewType::kEditor);
    if (host.view == nullptr || host.view->setFrame(&watched) != kResultOk)
        return false;
    if (hostScale.has_value())
        setHostScale(host, *hostScale);
    if (host.view->attached(reinterpret_cast<void*>(host.frame.parent), kPlatformTypeX11EmbedWindowID) != kResultOk)
        return false;
    host.runLoop.runFor(1200);
    host.editorWindow = host.firstChildOf(host.frame.parent);
    return host.editorWindow != 0;
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

struct Outcome {
    int passed = 0, failed = 0;

    // The window lies on the screen with the keys' bottom on it, and neither it nor any size it asked the host for
    // is larger than the share of the screen an editor opens in (`opening`: room for the host's own window parts),
    // else than the screen.
    void check(const std::string& what, const Shown& shown, const WatchedFrame& frame, const Screen& screen,
               bool opening)
    {
        const long roomWidth = std::lround(screen.width * (opening ? 0.95 : 1.0));
        const long roomHeight = std::lround(screen.height * (opening ? 0.85 : 1.0));
        const bool sizeFits = shown.width > 0 && shown.width <= roomWidth && shown.height <= roomHeight;
        const bool askedFits = frame.widest <= roomWidth && frame.tallest <= roomHeight;
        const bool onScreen = shown.x >= 0 && shown.y >= 0 && shown.x + shown.width <= screen.width
                              && shown.y + shown.height <= screen.height;
        // The keys end 12 of the editor's 1250 design rows above its bottom.
        const int expectedBottom = shown.y + shown.height - 1 - shown.height * 12 / 1250;
        const bool keysShown
            = shown.keyboardBottom.has_value() && std::abs(*shown.keyboardBottom - expectedBottom) <= 3;
        const bool ok = sizeFits && askedFits && onScreen && keysShown;
        const std::string keys = shown.keyboardBottom.has_value()
                                     ? "on row " + std::to_string(*shown.keyboardBottom)
                                     : "not on the screen";
        std::printf("%s: %s: window %d x %d at (%d, %d) on a %d x %d screen, %s (largest size asked of the host "
                    "%d x %d); keyboard's bottom %s\n",
                    ok ? "PASS" : "FAIL", what.c_str(), shown.width, shown.height, shown.x, shown.y, screen.width,
                    screen.height, sizeFits && onScreen ? "fits" : "does not fit", frame.widest, frame.tallest,
                    keys.c_str());
        ++(ok ? passed : failed);
    }
};

} // namespace

int runScreenCases(Display* display, Plugin& plugin, int argc, char** argv)
{
    std::optional<float> hostScale;
    std::optional<double> savedScale;
    for (int i = 0; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--host-scale")
            hostScale = static_cast<float>(std::atof(argv[i + 1]));
        if (std::string(argv[i]) == "--saved-scale")
            savedScale = std::atof(argv[i + 1]);
    }
    const Screen screen{DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
    Outcome outcome;

    if (hostScale.has_value()) {
        // A host that changes its scale while the editor shows, on a fresh instance: the editor opened at 1.
        Host host(display, plugin);
        WatchedFrame frame(host.frame);
        const std::string what = "the host changes its scale to " + number(*hostScale) + " while the editor shows";
        if (openOn(host, frame, screen, std::nullopt)) {
            setHostScale(host, *hostScale);
            host.runLoop.runFor(1200);
            outcome.check(what, measure(host, screen), frame, screen, true);
        } else {
            ++outcome.failed, std::printf("FAIL: %s: the editor did not open\n", what.c_str());
        }
        host.closeEditor();
        // The next opening starts from a scale that fitted at 1 and is too large at the host's.
        if (!savedScale.has_value())
            savedScale = 1.0;
    }

    if (savedScale.has_value() && !loadStateWithScale(plugin, *savedScale)) {
        std::printf("the state did not take the saved scale\n0 passed, 1 failed\n");
        return 1;
    }

    {
        Host host(display, plugin);
        WatchedFrame frame(host.frame);
        const std::string what = std::string("the editor opens")
                                 + (hostScale ? " at the host's scale " + number(*hostScale) : "")
                                 + (savedScale ? " from a saved scale of " + number(*savedScale) : "");
        if (openOn(host, frame, screen, hostScale))
            outcome.check(what, measure(host, screen), frame, screen, true);
        else
            ++outcome.failed, std::printf("FAIL: %s: the editor did not open\n", what.c_str());

        // The musician drags the host's window frame far past the screen: the host asks the editor what it may
        // have, and frames it in that.
        ViewRect huge{0, 0, 4 * screen.width, 4 * screen.height};
        if (host.view != nullptr && host.view->checkSizeConstraint(&huge) == kResultTrue) {
            XResizeWindow(display, host.frame.parent, static_cast<unsigned>(huge.getWidth()),
                          static_cast<unsigned>(huge.getHeight()));
            host.view->onSize(&huge);
            // Measured with the host's frame at the screen's top left, where the most of it shows.
            XMoveWindow(display, host.frame.parent, 0, 0);
            host.runLoop.runFor(1000);
            outcome.check("the host's frame dragged far past the screen", measure(host, screen), frame, screen,
                          false);
        } else {
            ++outcome.failed, std::printf("FAIL: the editor answered no size for the host's frame\n");
        }
        host.closeEditor();
    }

    // The host's handler must never have heard of the editor.
    if (errorsReachingHost.load() != 0) {
        std::printf("FAIL: %d X errors reached the host\n", errorsReachingHost.load());
        ++outcome.failed;
    }
    std::printf("%d passed, %d failed\n", outcome.passed, outcome.failed);
    return outcome.failed == 0 ? 0 : 1;
}

} // namespace embedding

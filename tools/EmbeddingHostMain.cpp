// A host that embeds Velmora's editor in X windows of its own, the way a GTK DAW does, and fails on any X error
// that reaches its error handler, as a GTK host's handler ends the whole process (and the musician's unsaved work).
//   velmora_embedding_host <Velmora.vst3>
//   velmora_embedding_host <Velmora.vst3> --cost SECONDS idle|motion|automation
//       the editor's cost instead: one editor served for the time given, left alone, with MOTION running, or with
//       the host automating the vector position 30 times a second; prints the process's CPU time per second.
//   velmora_embedding_host <Velmora.vst3> --screen [--host-scale F] [--saved-scale S]
//       the editor on the X server's screen instead (EmbeddingScaleCases.cpp).
//   velmora_embedding_host <Velmora.vst3> --headless
//       the plug-in in a host without a screen instead, pausing for a line on standard input
//       (EmbeddingHeadless.cpp).
// No framework on the host side: the module is loaded with dlopen and driven through the VST3 interfaces alone, and
// the host's own run loop serves the file descriptors and timers the editor registers, on the host's thread. Each
// case opens a fresh editor view on one instance, gives it the keyboard focus, and then tears the host's windows
// down in a way hosts do; the checks of EmbeddingInstanceCases.cpp then run two instances on the host's one run
// loop, and real clicks and keys beside the host's own keyboard window; the state cases (EmbeddingStateCases.cpp)
// load a DAW's preset under a lock the DAW's handler takes too; the gesture cases (EmbeddingGestureCases.cpp)
// work each kind of control by hand and judge what the host's component handler heard. The last line reads
// "N passed, N failed".
#include "EmbeddingGestureCases.h"
#include "EmbeddingHost.h"

#include <sys/resource.h>

using namespace embedding;

namespace embedding {
int runScreenCases(Display* display, Plugin& plugin, int argc, char** argv);
int runHeadless(const char* bundle);
}

namespace {

// ---- The cases: each opens an editor, focuses it, and tears the host's windows down as hosts do.

// The musician closes the plug-in window: the focus moves on to another of the host's windows, the focus-out
// message is on its way to the editor, and the host destroys that other window while the editor handles it.
void focusLeavesForAWindowThatGoes(Host& host)
{
    Window innermost = 0;
    const Window other = makeNestedWindow(host.display, 600, innermost);
    host.focusEditor();

    XSetInputFocus(host.display, innermost, RevertToParent, CurrentTime);
    host.sendXEmbed(xembedFocusOut);
    XSync(host.display, False);

    // The host's other thread of GUI work, on its own connection, as GTK's compositor or a second client would be.
    std::atomic<bool> go{false};
    std::thread destroyer([&go, other] {
        Display* own = XOpenDisplay(nullptr);
        while (!go.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(1500));
        XDestroyWindow(own, other);
        XSync(own, False);
        XCloseDisplay(own);
    });
    go.store(true);
    host.runLoop.runFor(400);
    destroyer.join();
    host.runLoop.runFor(100);
    host.closeEditor();
}

// A host that destroys its window first and only then tells the view it was removed.
void hostWindowGoesBeforeTheView(Host& host)
{
    host.focusEditor();
    host.sendXEmbed(xembedFocusOut);
    host.destroyTopLevel();
    host.runLoop.runFor(200);
    host.closeEditor();
}

// A host that sizes the view once more while its window is already gone.
void hostResizesAViewWhoseWindowWent(Host& host)
{
    host.focusEditor();
    host.destroyTopLevel();
    ViewRect size{0, 0, 900, 953};
    host.view->onSize(&size);
    host.runLoop.runFor(200);
    host.closeEditor();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// One editor on screen for the time given; the framework's timer thread and the host's thread both count.
int measureCost(Display* display, Plugin& plugin, double seconds, const std::string& mode)
{
    Host host(display, plugin);
    if (!host.openEditor())
        return 1;
    if (!plugin.setParameter("vectorMotionOn", mode == "motion" ? 1.0 : 0.0)) {
        std::fprintf(stderr, "no vectorMotionOn parameter\n");
        return 1;
    }
    host.runLoop.runFor(1000);

    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    for (int tick = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++tick) {
        if (mode == "automation")
            plugin.setParameter("vectorX", 0.5 + 0.4 * std::sin(tick * 0.1));
        host.runLoop.runFor(33);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: %.2f %% of one core\n", mode.c_str(), 100.0 * (cpuSeconds() - cpuBefore) / wall);
    host.closeEditor();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora_embedding_host <Velmora.vst3>\n");
        return 2;
    }
    if (argc >= 3 && std::string(argv[2]) == "--headless") {
        const int result = runHeadless(argv[1]);
        std::_Exit(result);
    }
    // Before any Xlib call, the plug-in's included: the framework and this host's threads share the library.
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::printf("no X display: 0 passed, 0 failed\n");
        return 0;
    }
    XSetErrorHandler(failOnXError);
    internDesktopAtoms(display);

    Plugin plugin;
    if (!plugin.load(argv[1])) {
        std::printf("the plug-in did not load\n0 passed, 1 failed\n");
        return 1;
    }

    if (argc >= 5 && std::string(argv[2]) == "--cost") {
        const int result = measureCost(display, plugin, std::atof(argv[3]), argv[4]);
        plugin.unload();
        std::fflush(stdout);
        std::_Exit(result);
    }
    if (argc >= 3 && std::string(argv[2]) == "--screen") {
        const int result = runScreenCases(display, plugin, argc - 3, argv + 3);
        plugin.unload();
        std::fflush(stdout);
        std::_Exit(result);
    }

    struct Case {
        const char* name;
        std::function<void(Host&)> run;
        int rounds;
    };
    const Case cases[] = {
        {"focus leaves for a host window that goes away", focusLeavesForAWindowThatGoes, 4},
        {"the host destroys its window before removing the view", hostWindowGoesBeforeTheView, 1},
        {"the host resizes a view whose window is gone", hostResizesAViewWhoseWindowWent, 1},
    };

    int passed = 0, failed = 0;
    for (const auto& c : cases) {
        const int before = errorsReachingHost.load();
        bool opened = true;
        for (int round = 0; round < c.rounds && opened; ++round) {
            Host host(display, plugin);
            opened = host.openEditor();
            if (opened)
                c.run(host);
            else
                host.closeEditor();
        }
        // The host's handler must be the one in place once the editor is done with the connection.
        const XErrorHandler inPlace = XSetErrorHandler(failOnXError);
        const int errors = errorsReachingHost.load() - before;
        const bool ok = opened && errors == 0 && inPlace == failOnXError;
        std::printf("%s: %s (%d X errors reached the host%s%s)\n", ok ? "PASS" : "FAIL", c.name, errors,
                    opened ? "" : "; the editor did not open", inPlace == failOnXError ? "" : "; handler replaced");
        ++(ok ? passed : failed);
    }

    std::vector<HostCheck> checks = instanceChecks();
    for (auto& c : typedValueChecks())
        checks.push_back(std::move(c));
    for (auto& c : stateChecks())
        checks.push_back(std::move(c));
    for (const auto& c : checks) {
        const int before = errorsReachingHost.load();
        const bool met = c.run(display, plugin);
        const int errors = errorsReachingHost.load() - before;
        const bool ok = met && errors == 0;
        std::printf("%s: %s (%d X errors reached the host)\n", ok ? "PASS" : "FAIL", c.name, errors);
        ++(ok ? passed : failed);
    }

    const Tally gestures = runGestureCases(display, plugin);
    passed += gestures.passed;
    failed += gestures.failed;

    plugin.unload();
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    // The framework's threads belong to the module, which stays loaded: leave without unwinding them.
    std::_Exit(failed == 0 ? 0 : 1);
}

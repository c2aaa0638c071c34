// The launch-screen extension in one small program: the sample bundle's
// launch storyboard is held over the application's first screen until two
// pieces of start-up work are done (two dismissers, fired by timers), then it
// fades out. Every frame of the fade is written as a PNG, as the headless UI
// model draws it.
//
//   ./build/examples/launch-screen/launch-screen [OUTPUT_DIR]   (default: launch-frames)
//
// Time here is a manual clock that the program moves by one display frame
// (1/60 s) at a time, running the main run loop after each step: the timers,
// the fade and the frames come out the same on every run, and the program
// does not wait for them.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "kit/ui/OXLaunchScreenDismisser.h"
#include "kit/ui/OXLaunchScreenExtender.h"
#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Scene.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/ViewRenderer.h"
#include "platform/ui/Window.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 1/60 s, rounded up so that whole frames reach the timers' deadlines.
constexpr std::chrono::nanoseconds kFrame{16'666'667};

// The application's first screen: a title bar and two cards on white.
class HomeController : public ox::ViewController {
    void viewDidLoad() override {
        view()->setBackgroundColor(ox::Color::white(0.96, 1));
        auto bar = std::make_shared<ox::View>(ox::Rect{{0, 0}, {390, 100}});
        bar->setBackgroundColor(ox::Color::rgb(0.118, 0.176, 0.294, 1));
        view()->addSubview(bar);
        for (double y : {130.0, 330.0}) {
            auto card = std::make_shared<ox::View>(ox::Rect{{20, y}, {350, 170}});
            card->setBackgroundColor(ox::Color::white(1, 1));
            view()->addSubview(card);
            auto accent = std::make_shared<ox::View>(ox::Rect{{0, 0}, {8, 170}});
            accent->setBackgroundColor(ox::Color::rgb(0.957, 0.635, 0.212, 1));
            card->addSubview(accent);
        }
    }
};

double seconds(ox::DispatchClock::duration d) { return std::chrono::duration<double>(d).count(); }

// A one-shot timer on the main queue.
std::shared_ptr<ox::DispatchTimer> after(const std::shared_ptr<ox::DispatchClock>& clock,
                                         ox::DispatchClock::duration delay, std::function<void()> handler) {
    auto timer = ox::DispatchTimer::create(ox::DispatchQueue::main(), clock);
    timer->schedule(delay);
    timer->setEventHandler(std::move(handler));
    timer->activate();
    return timer;
}

// Runs what the main queue holds now (timers and animation completions that
// came due), without waiting for any time to pass.
void runMainQueue() {
    bool reached = false;
    ox::DispatchQueue::main()->async([&] { reached = true; });
    ox::RunLoop::main().runUntil([&] { return reached; }, std::chrono::seconds(10));
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path out = argc > 1 ? fs::path(argv[1]) : fs::path("launch-frames");
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "launch-screen: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }

    auto clock = std::make_shared<ox::ManualDispatchClock>();
    const auto start = clock->now();
    ox::View::setAnimationClock(clock);
    auto say = [&](const std::string& line) { std::printf("%6.3f s  %s\n", seconds(clock->now() - start), line.c_str()); };

    // What the platform sets up before the application's first screen shows.
    auto scene = std::make_shared<ox::WindowScene>("main");
    scene->setActivationState(ox::SceneActivationState::ForegroundActive);
    ox::ConnectedScenes::connect(scene);
    auto window = ox::Window::make(scene);
    window->setRootViewController(std::make_shared<HomeController>());
    window->makeKeyAndVisible();

    // Two things start-up waits for, each with its own dismisser.
    auto configuration = std::make_shared<ox::OXLaunchScreenCustomDismisser>();
    auto content = std::make_shared<ox::OXLaunchScreenCustomDismisser>();
    bool gone = false;
    ox::OXLaunchScreenExtender::extendLaunchScreenWithDismissers({configuration, content}, [&] {
        gone = true;
        say("launch screen removed; the first screen is the user's");
    });
    const auto& children = ox::OXLaunchScreenExtender::visibleViewController()->childViewControllers();
    if (children.empty()) {
        std::fprintf(stderr, "launch-screen: the launch storyboard could not be shown\n");
        return 1;
    }
    const std::shared_ptr<ox::View> launchView = children.back()->view();
    say("launch screen held over the first screen (storyboard \"" +
        ox::OXLaunchScreenExtender::defaultLaunchStoryboardName() + "\")");

    auto configurationTimer = after(clock, 600ms, [&] {
        say("remote configuration loaded: first dismisser fires");
        configuration->dismiss();
    });
    auto contentTimer = after(clock, 1000ms, [&] {
        say("home content loaded: second dismisser fires, the fade begins");
        content->dismiss();
    });

    int frames = 0;
    auto writeFrame = [&](const char* what) {
        ox::ErrorRef error;
        auto image = ox::ViewRenderer::render(*window, {}, &error);
        const fs::path file = out / ("frame-" + std::to_string(100 + frames).substr(1) + ".png");
        if (!image || !ox::ViewRenderer::writePNG(*image, file, &error)) {
            std::fprintf(stderr, "launch-screen: cannot write %s: %s\n", file.c_str(),
                         error ? error->description().c_str() : "unknown error");
            return false;
        }
        ++frames;
        char alpha[32];
        std::snprintf(alpha, sizeof alpha, "%.3f", launchView->presentationAlpha());
        say(std::string("wrote ") + file.string() + " (" + what + ", launch screen alpha " + alpha + ")");
        return true;
    };

    if (!writeFrame("held")) return 1;
    bool fading = false;
    while (!gone && clock->now() - start < 5s) {
        clock->advance(kFrame);
        runMainQueue();
        fading = fading || launchView->hasRunningAnimations();
        if (fading && !writeFrame(gone ? "after the fade" : "fading")) return 1;
    }
    ox::View::setAnimationClock(nullptr);
    if (!gone) {
        std::fprintf(stderr, "launch-screen: the launch screen was never dismissed\n");
        return 1;
    }
    std::printf("%d frames in %s\n", frames, out.c_str());
    return 0;
}

#pragma once
// The application's lifecycle as notifications on the default notification
// centre: will terminate, did enter background, will enter foreground, did
// receive memory warning. Nothing on Linux raises them by itself; the host
// program does (from its signal handling, its window system or a test) with
// raise(), which also keeps the application state that state() reports.
//
//   auto t = ox::NotificationCenter::defaultCenter().addObserver(
//       std::string(ox::Application::didReceiveMemoryWarningNotification), [](auto&) { trimCaches(); });
//   ox::Application::raise(ox::Application::Event::DidReceiveMemoryWarning);
//
// Threading: any thread; observers run on the raising thread.

#include <string_view>

namespace ox {

class Application {
public:
    static constexpr std::string_view willTerminateNotification = "UIApplicationWillTerminateNotification";
    static constexpr std::string_view didEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
    static constexpr std::string_view willEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
    static constexpr std::string_view didReceiveMemoryWarningNotification =
        "UIApplicationDidReceiveMemoryWarningNotification";

    enum class Event { WillTerminate, DidEnterBackground, WillEnterForeground, DidReceiveMemoryWarning };
    enum class State { Active, Background, Terminating };

    static std::string_view notificationName(Event event);

    // Updates state() first, then posts the event's notification.
    static void raise(Event event);
    static State state();
};

}  // namespace ox

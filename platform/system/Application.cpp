/*
 * Keeps the process-wide lifecycle state in an atomic and maps each event to its notification
 * name; raise stores the new state before posting, so observers reading state() see the event's
 * effect.
 */
#include "platform/system/Application.h"

#include <atomic>
#include <string>

#include "platform/system/NotificationCenter.h"

namespace ox {

namespace {
// Starts Active; only raise changes it.
std::atomic<Application::State> gState{Application::State::Active};
}

std::string_view Application::notificationName(Event event) {
    switch (event) {
    case Event::WillTerminate: return willTerminateNotification;
    case Event::DidEnterBackground: return didEnterBackgroundNotification;
    case Event::WillEnterForeground: return willEnterForegroundNotification;
    case Event::DidReceiveMemoryWarning: return didReceiveMemoryWarningNotification;
    }
    // Reached only for a value outside the enum, giving an empty name.
    return {};
}

void Application::raise(Event event) {
    switch (event) {
    case Event::WillTerminate: gState = State::Terminating; break;
    case Event::DidEnterBackground: gState = State::Background; break;
    case Event::WillEnterForeground: gState = State::Active; break;
    // A memory warning leaves the state unchanged and only posts.
    case Event::DidReceiveMemoryWarning: break;
    }
    NotificationCenter::defaultCenter().post(notificationName(event));
}

Application::State Application::state() { return gState.load(); }

}  // namespace ox

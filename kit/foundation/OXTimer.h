#pragma once
// Time behind small provider interfaces, so time-dependent code can be tested
// with a substitute clock: OXDateProvider for the wall-clock date,
// OXTimeIntervalProvider for monotonic seconds (OXDefaultTimeProvider is the
// host's steady clock). OXTimer is a stopwatch over a time provider with
// start, split and stop; OXTimer::timeForBlock measures one callback.
//
//   ox::OXTimer timer;                    // the default provider
//   timer.start();
//   double lap = timer.split();           // seconds since start or the last split
//   double total = timer.stop();          // seconds since start; 0 when not running
//   double took = ox::OXTimer::timeForBlock([] { work(); });
//
// timeForBlock without a callback raises the parameter-assertion exception
// naming the missing callback, with an empty message.
//
// Threading: providers may be read from any thread; a timer is used by one
// thread at a time.
#include <functional>
#include <memory>

#include "platform/core/Value.h"

namespace ox {

// The wall-clock date; the default reads the system's. Substitutes override currentDate.
class OXDateProvider {
public:
    virtual ~OXDateProvider() = default;
    virtual Date currentDate() const { return Date::now(); }
    static std::shared_ptr<OXDateProvider> dateProvider() { return std::make_shared<OXDateProvider>(); }
};

// Seconds on a monotonic clock; only differences are meaningful.
class OXTimeIntervalProvider {
public:
    virtual ~OXTimeIntervalProvider() = default;
    virtual double currentTime() const = 0;
};

// The host's steady clock: it does not jump with wall-clock changes.
class OXDefaultTimeProvider : public OXTimeIntervalProvider {
public:
    double currentTime() const override;
};

class OXTimer {
public:
    OXTimer() : OXTimer(std::make_shared<OXDefaultTimeProvider>()) {}
    explicit OXTimer(std::shared_ptr<OXTimeIntervalProvider> timeProvider);

    bool isRunning() const { return isRunning_; }
    const std::shared_ptr<OXTimeIntervalProvider>& timeProvider() const { return timeProvider_; }
    void setTimeProvider(std::shared_ptr<OXTimeIntervalProvider> provider);
    double startTime() const { return startTime_; }
    double splitTime() const { return splitTime_; }

    // Does nothing while running.
    void start();
    // Seconds since the start or the last split (from 0 when stopped, without starting).
    double split();
    // Seconds since the start, and the timer is reset; 0 when not running.
    double stop();

    static double timeForBlock(const std::function<void()>& block);

private:
    bool isRunning_ = false;
    std::shared_ptr<OXTimeIntervalProvider> timeProvider_;
    double startTime_ = 0;
    double splitTime_ = 0;
};

}  // namespace ox

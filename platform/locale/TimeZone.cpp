/*
 * Keeps a process-wide zone override and a cached host zone, both under one mutex. localIdentifier
 * prefers the override and otherwise uses the cache, which is filled on first use.
 */
#include "platform/locale/TimeZone.h"

#include <memory>
#include <mutex>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace ox {

namespace {

std::mutex gMutex;
std::optional<std::string> gDefault;
std::optional<std::string> gSystem;

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

bool TimeZone::isKnownIdentifier(std::string_view identifier) {
    if (identifier.empty()) return false;
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), identifier.size()))));
    // For names it does not recognise, createTimeZone gives ICU's unknown zone rather than null,
    // so that zone counts as not known.
    return zone && *zone != icu::TimeZone::getUnknown();
}

std::string TimeZone::systemIdentifier() {
    std::lock_guard lock(gMutex);
    if (!gSystem) {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
        icu::UnicodeString id;
        if (zone && *zone != icu::TimeZone::getUnknown()) zone->getID(id);
        // The host zone is read once and kept until resetSystemTimeZone; a zone that cannot be
        // detected falls back to UTC.
        gSystem = id.isEmpty() ? std::string("UTC") : toUTF8(id);
    }
    return *gSystem;
}

std::string TimeZone::localIdentifier() {
    {
        std::lock_guard lock(gMutex);
        if (gDefault) return *gDefault;
    }
    return systemIdentifier();
}

bool TimeZone::setDefault(std::optional<std::string> identifier) {
    if (identifier && !isKnownIdentifier(*identifier)) return false;
    std::lock_guard lock(gMutex);
    gDefault = std::move(identifier);
    return true;
}

void TimeZone::resetSystemTimeZone() {
    std::lock_guard lock(gMutex);
    gSystem.reset();
}

}  // namespace ox

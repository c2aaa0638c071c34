// Each line marked "expect" must be refused with that reason.
#include <string>

#include "kit/logging/OXLogger.h"

void mismatches(const std::string& text) {
    OX_LOG_CATEGORY(ox::OXLogLevel::Info, "eco", "%d", "seven");  // expect: conversion_needs_an_integer
    OX_LOG_INFO("%s items", 3);                                     // expect: conversion_needs_text
    OX_LOG_INFO("%@ has %d of %d", text, 3);                        // expect: too_few_arguments_for_the_conversions
    OX_LOG_INFO("done", text);                                      // expect: more_arguments_than_conversions
    OX_LOG_INFO("%.2f", 2);                                         // expect: conversion_needs_a_floating_point_number
    OX_LOG_INFO("%*d", text, 2);                                    // expect: star_width_or_precision_needs_an_integer
    OX_LOG_INFO("%k", 2);                                           // expect: unsupported_conversion
    ox::OXLogger::sharedLogger().logWithFormat("%p", ox::OXLogLevel::Info, "F", 1, "C", 2.5);  // expect: conversion_needs_a_pointer
}

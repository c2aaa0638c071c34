#pragma once
// Log targets of fixed destination: OXOutputLogger writes each line to standard
// output in the standard layout ("14:03:27.512 [ERROR] [DEDiv/OXFile:42] message"),
// one write per line; OXRuntimeWarningLogger drops every line.
//
//   ox::OXLogger::sharedLogger().registerTarget(std::make_shared<ox::OXOutputLogger>(), ox::OXLogLevel::Info);
//
// Threading: called by the logger under its lock; any thread.

#include "kit/logging/OXLoggerTarget.h"

namespace ox {

class OXOutputLogger : public OXLoggerTarget {
public:
    void outputString(std::string_view message, const char* file, std::int32_t line, OXLogLevel logLevel,
                      std::string_view category) override;
};

class OXRuntimeWarningLogger : public OXLoggerTarget {
public:
    void outputString(std::string_view, const char*, std::int32_t, OXLogLevel, std::string_view) override {}
};

}  // namespace ox

// What the checks that the parent runs see of a run (their bodies are
// ParentBody, Registry.h; the run is Check.cpp's): what every child reported,
// and children of their own. Used on the parent's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Check.h"
#include "CheckReport.h"
#include "ChildProcess.h"

namespace checker {
using instruments::ChildResult;

class ParentRun {
public:
    virtual const CheckOptions& Options() const = 0;
    // Groups whose checks ran in children so far.
    virtual unsigned GroupsRun() const = 0;
    // The first call into the library that changed the host's floating-point
    // control state, over every child, in words; "" if none did.
    virtual const std::string& ControlChange() const = 0;
    // The first change of a part of the host's state (instruments/HostState.h:
    // "locale", ..., and "timer-resolution") over every child, with the call
    // or check it came in; "" if none.
    virtual const std::string& HostStateChange(const std::string& part) const = 0;
    // Requests that named a record no object had, over every child.
    virtual unsigned long UnknownRecordRequests() const = 0;
    // Runs a child of the library for one point of a check (`lumo_host
    // check-group exhaust ...` with `extra`); answers how it ended and its
    // channel's lines.
    virtual ChildResult RunPoint(const std::vector<std::string>& extra, std::vector<ChannelLine>* lines) = 0;
    // How a child ended, in the words of a report line ("ended the process
    // with an access violation (0xC0000005) ... while: ...").
    virtual std::string EndText(const ChildResult& result, const std::vector<ChannelLine>& lines) const = 0;
    // Time left before the run's deadline.
    virtual unsigned long LeftMs() const = 0;

protected:
    ~ParentRun() = default;
};

}  // namespace checker

// Windows only. Runs this same program again as a child process, so that a
// case which may crash is a report and not the end of the run.
//
// The child runs in a job object that ends it and every process it started
// when the run is over (or timed out), so nothing it leaves behind can keep
// the parent waiting; it inherits no handle but its standard ones. When
// asked for, it gets a result channel of its own that is on no command line
// and that no process it starts inherits: the parent places the pipe's write
// end in the child (not inheritable) and sends its handle value, and then a
// token, on the child's standard input, which the child takes over at once
// (TakeResultChannel) and replaces with the null device. May be called from
// several threads.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace instruments {

struct ChildResult {
    unsigned long exit_code = 0;  // a Windows exception code when it crashed
    std::string output;           // standard output and error, CR removed
    std::string results;          // what came on the result channel, CR removed
    bool started = false;
    bool timed_out = false;       // it was ended after the time allowed
};

struct ChildOptions {
    // Ended after this long in all.
    unsigned long timeout_ms = 0xFFFFFFFFul;
    // Ended when the result channel stays silent this long (a stall).
    unsigned long quiet_timeout_ms = 0xFFFFFFFFul;
    // Gives the child a result channel: a pipe used for nothing else.
    bool result_channel = false;
    // Sent to the child after the channel's handle, for TakeChannelToken.
    std::string token;
    // Called on the parent's reading thread with each complete line of the
    // result channel, as it comes.
    std::function<void(const std::string& line)> on_result_line;
    // Asked every 50 ms while the child runs: true ends it (as timed out).
    std::function<bool()> give_up;
};

// Runs this program's own executable with `arguments` and waits for it, at
// most `timeout_ms` milliseconds (then it is ended).
ChildResult RunSelf(const std::vector<std::string>& arguments, unsigned long timeout_ms = 0xFFFFFFFFul);
ChildResult RunSelf(const std::vector<std::string>& arguments, const ChildOptions& options);

// In a child that RunSelf gave a result channel: the channel's write end,
// taken from standard input at the first call (standard input is the null
// device from then on); INVALID_HANDLE_VALUE in any other process. Call it
// before anything else reads standard input.
HANDLE TakeResultChannel();
// The token the parent sent after the handle: read at the first call, then
// "" (it is for the caller to keep). Blocks until the parent has sent it.
std::string TakeChannelToken();

// Whether an exit code is a Windows exception (0xC0000005 and the like)
// rather than a code the program chose.
inline bool IsException(unsigned long exit_code) { return (exit_code & 0xF0000000ul) == 0xC0000000ul; }

// How long a child has been silent at tick `now` when it last sent something
// at tick `last` (both GetTickCount(), which wraps after 49 days): 0 when
// `last` is the later one, as when a reader stored it after `now` was read.
unsigned long SilenceMs(unsigned long last, unsigned long now);

// The value of `key=` on a line of `output` ("" if none), as children report.
std::string ReportValue(const std::string& output, const std::string& key);

}  // namespace instruments

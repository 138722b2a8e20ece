#include "ChildProcess.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <thread>

namespace instruments {

namespace {

// Quotes one argument the way the C runtime's command-line parser reads it.
std::string Quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// Reads a pipe to its end on a thread of its own, so that a child which stops
// answering can be ended while nothing comes through.
class PipeReader {
public:
    // `started` is GetTickCount() when the child began to run: its silence
    // counts from then until the first thing it sends.
    PipeReader(HANDLE pipe, std::string* text, std::function<void(const std::string&)> on_line, DWORD started)
        : m_pipe(pipe), m_text(text), m_on_line(std::move(on_line)), m_last(started), m_thread([this] { Read(); }) {}
    ~PipeReader() {
        m_thread.join();
        CloseHandle(m_pipe);
    }
    // GetTickCount() when something last came (or the child started).
    DWORD LastActivity() const { return m_last.load(); }

private:
    void Read() {
        char buffer[4096];
        DWORD got = 0;
        std::string line;
        while (ReadFile(m_pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            m_last.store(GetTickCount());
            for (DWORD i = 0; i < got; ++i) {
                if (buffer[i] == '\r') {
                    continue;
                }
                *m_text += buffer[i];
                if (!m_on_line) {
                    continue;
                }
                if (buffer[i] == '\n') {
                    m_on_line(line);
                    line.clear();
                } else {
                    line += buffer[i];
                }
            }
        }
    }

    HANDLE m_pipe;
    std::string* m_text;
    std::function<void(const std::string&)> m_on_line;
    std::atomic<DWORD> m_last;
    std::thread m_thread;
};

// A pipe whose write end the child inherits and whose read end stays ours.
bool ChildPipe(HANDLE* read_end, HANDLE* write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read_end, write_end, &inherit, 0)) {
        return false;
    }
    SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

ChildResult RunSelf(const std::vector<std::string>& arguments, unsigned long timeout_ms) {
    ChildOptions options;
    options.timeout_ms = timeout_ms;
    return RunSelf(arguments, options);
}

ChildResult RunSelf(const std::vector<std::string>& arguments, const ChildOptions& options) {
    ChildResult result;
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);

    HANDLE output_read = nullptr, output_write = nullptr, results_read = nullptr, results_write = nullptr;
    if (!ChildPipe(&output_read, &output_write)) {
        return result;
    }
    if (options.result_channel && !ChildPipe(&results_read, &results_write)) {
        CloseHandle(output_read);
        CloseHandle(output_write);
        return result;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Standard input: the null device, or the pipe that gives the child its
    // channel's handle and token.
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE control_write = nullptr;
    if (results_write != nullptr) {
        SetHandleInformation(results_write, HANDLE_FLAG_INHERIT, 0);
        HANDLE control_read = nullptr;
        if (CreatePipe(&control_read, &control_write, &inherit, 0)) {
            SetHandleInformation(control_write, HANDLE_FLAG_INHERIT, 0);
            input = control_read;
        }
    } else {
        input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
    }

    std::string command_line = Quoted(program);
    for (const std::string& argument : arguments) {
        command_line += " " + Quoted(argument);
    }

    // Only these handles go to the child, whatever else is inheritable.
    std::vector<HANDLE> handles = {output_write};
    if (input != INVALID_HANDLE_VALUE) {
        handles.push_back(input);
    }
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    const bool listed = list_size != 0 && InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
                        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                                  handles.size() * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = listed ? sizeof startup : sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input != INVALID_HANDLE_VALUE ? input : nullptr;
    startup.StartupInfo.hStdOutput = output_write;
    startup.StartupInfo.hStdError = output_write;
    startup.lpAttributeList = listed ? list : nullptr;

    // The job ends the child's whole tree when its handle closes.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    PROCESS_INFORMATION process{};
    // A process group of its own: a console event it raises is its alone.
    const DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    result.started = CreateProcessA(program, &command_line[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                    &startup.StartupInfo, &process) != 0;
    if (listed) {
        DeleteProcThreadAttributeList(list);
    }
    CloseHandle(output_write);
    if (results_write != nullptr) {
        // The channel's write end placed in the child, for it alone.
        HANDLE placed = nullptr;
        if (result.started && DuplicateHandle(GetCurrentProcess(), results_write, process.hProcess, &placed, 0, FALSE,
                                              DUPLICATE_SAME_ACCESS) && control_write != nullptr) {
            const std::string message =
                std::to_string(reinterpret_cast<uintptr_t>(placed)) + "\n" + options.token + "\n";
            DWORD written = 0;
            WriteFile(control_write, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
        }
        CloseHandle(results_write);
    }
    if (control_write != nullptr) {
        CloseHandle(control_write);
    }
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    if (result.started) {
        if (job != nullptr) {
            AssignProcessToJobObject(job, process.hProcess);
        }
        const DWORD begin = GetTickCount();
        ResumeThread(process.hThread);
        PipeReader output(output_read, &result.output, nullptr, begin);
        std::unique_ptr<PipeReader> results;
        if (results_read != nullptr) {
            results = std::make_unique<PipeReader>(results_read, &result.results, options.on_result_line, begin);
        }
        for (;;) {
            if (WaitForSingleObject(process.hProcess, 50) != WAIT_TIMEOUT) {
                break;
            }
            // The last activity first: the reader may store a tick newer than
            // a `now` read before it.
            const DWORD last = results != nullptr ? results->LastActivity() : 0;
            const DWORD now = GetTickCount();
            const unsigned long quiet = results != nullptr ? SilenceMs(last, now) : 0;
            if (now - begin >= options.timeout_ms || quiet >= options.quiet_timeout_ms ||
                (options.give_up && options.give_up())) {
                result.timed_out = true;
                TerminateProcess(process.hProcess, 1);
                WaitForSingleObject(process.hProcess, INFINITE);
                break;
            }
        }
        GetExitCodeProcess(process.hProcess, &result.exit_code);
        // Whatever the child started goes with it; then the pipes end.
        if (job != nullptr) {
            TerminateJobObject(job, 1);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        CloseHandle(output_read);
        if (results_read != nullptr) {
            CloseHandle(results_read);
        }
    }
    if (job != nullptr) {
        CloseHandle(job);
    }
    return result;
}

namespace {

HANDLE control = INVALID_HANDLE_VALUE;  // the child's end of the control pipe
HANDLE channel = INVALID_HANDLE_VALUE;
bool channel_taken = false;

// One line of the control pipe, without its line end.
std::string ControlLine() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (control != INVALID_HANDLE_VALUE && ReadFile(control, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
        line += c;
    }
    return line;
}

}  // namespace

HANDLE TakeResultChannel() {
    if (channel_taken) {
        return channel;
    }
    channel_taken = true;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_PIPE) {
        return channel;
    }
    // Out of reach of a casual read and of every process started from here.
    control = input;
    SetHandleInformation(control, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_device = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     0, nullptr);
    SetStdHandle(STD_INPUT_HANDLE, null_device);
    const std::string value = ControlLine();
    if (!value.empty()) {
        channel = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoul(value.c_str(), nullptr, 10)));
    }
    return channel;
}

std::string TakeChannelToken() {
    std::string token = ControlLine();
    if (control != INVALID_HANDLE_VALUE) {
        CloseHandle(control);
        control = INVALID_HANDLE_VALUE;
    }
    return token;
}

unsigned long SilenceMs(unsigned long last, unsigned long now) {
    const uint32_t since = static_cast<uint32_t>(now) - static_cast<uint32_t>(last);
    return static_cast<int32_t>(since) < 0 ? 0 : since;
}

std::string ReportValue(const std::string& output, const std::string& key) {
    const std::string wanted = key + "=";
    for (size_t at = output.find(wanted); at != std::string::npos; at = output.find(wanted, at + 1)) {
        if (at == 0 || output[at - 1] == ' ' || output[at - 1] == '\n') {
            const size_t begin = at + wanted.size();
            return output.substr(begin, output.find_first_of(" \n", begin) - begin);
        }
    }
    return "";
}

}  // namespace instruments

/*
 * Starts the program's own executable again with its output and error streams joined in one pipe,
 * and gathers what comes through until the pipe closes. The calling thread waits on the process
 * while a second thread drains the pipe. ReportValue then picks single values out of the gathered
 * text.
 */
#include "ChildProcess.h"

#include <windows.h>

#include <thread>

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
        // Backslashes are special only before a quote, so the held-back run is doubled there and
        // one more escapes the quote: one backslash and a quote become three and a quote. Before
        // other characters the run is copied unchanged.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // A trailing run is doubled, or its last backslash would escape the closing quote.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

}  // namespace

ChildResult RunSelf(const std::vector<std::string>& arguments, unsigned long timeout_ms) {
    ChildResult result;
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string command_line = Quoted(program);
    for (const std::string& argument : arguments) {
        command_line += " " + Quoted(argument);
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        return result;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    result.started = CreateProcessA(program, &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                    &startup, &process) != 0;
    // While the parent holds a write end, ReadFile never sees the pipe's end and the join below
    // would hang.
    CloseHandle(write_end);
    if (result.started) {
        // The output is read on a thread of its own, so that a child which
        // stops answering can be ended while nothing comes through the pipe.
        std::thread reader([&] {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                for (DWORD i = 0; i < got; ++i) {
                    if (buffer[i] != '\r') {
                        result.output += buffer[i];
                    }
                }
            }
        });
        if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_TIMEOUT) {
            result.timed_out = true;
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        reader.join();
        GetExitCodeProcess(process.hProcess, &result.exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(read_end);
    return result;
}

std::string ReportValue(const std::string& output, const std::string& key) {
    const std::string wanted = key + "=";
    for (size_t at = output.find(wanted); at != std::string::npos; at = output.find(wanted, at + 1)) {
        // Only a whole key counts: for "id" in "grid=3 id=7", the match inside "grid" follows an
        // 'r' and is skipped, so "7" is returned.
        if (at == 0 || output[at - 1] == ' ' || output[at - 1] == '\n') {
            const size_t begin = at + wanted.size();
            return output.substr(begin, output.find_first_of(" \n", begin) - begin);
        }
    }
    return "";
}

// The loader-level test program: GoogleTest, or one child scenario when
// started with `--child NAME ARGUMENTS...`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "ChildScenarios.h"

using namespace instruments;

namespace {

// Scenarios register from constructors of static objects in other source files, whose order is not
// fixed. A map local to the function exists by the first call, whichever comes first.
std::map<std::string, ChildScenarioRoutine>& Scenarios() {
    static std::map<std::string, ChildScenarioRoutine> scenarios;
    return scenarios;
}

}  // namespace

// A second scenario of the same name replaces the first without notice, so names must differ.
ChildScenario::ChildScenario(const char* name, ChildScenarioRoutine routine) { Scenarios()[name] = routine; }

int RunChildScenario(const std::string& name, const std::vector<std::string>& arguments) {
    const auto found = Scenarios().find(name);
    if (found == Scenarios().end()) {
        std::printf("no child scenario '%s'\n", name.c_str());
        return 2;
    }
    const int code = found->second(arguments);
    std::fflush(stdout);
    return code;
}

int main(int argc, char** argv) {
    // Decided before GoogleTest starts, so a child never runs the tests. With no arguments after
    // NAME the vector is empty.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        return RunChildScenario(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

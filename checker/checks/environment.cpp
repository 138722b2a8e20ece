// The environment group: one object's inputs replayed under what a host may
// change around it, a decimal-comma C locale and other threads, and compared
// with what one object alone gives.
#include <clocale>
#include <thread>

#include "Playback.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace checks {

namespace {

// What one object alone gives for the playback of a module, shared by the
// checks that compare with it.
struct AloneRun {
    // PlayAlone fills these members from the constructor body, which runs after their
    // initialisers, so `made = false` cannot overwrite its answer. When it answers false, both
    // checks fail with `not_made` and compare nothing.
    TextStore store;
    Playback playback;
    std::vector<std::string> alone;
    bool made = false;
    std::string not_made;
    AloneRun(Group& group, int32_t number) { made = PlayAlone(group, number, store, &playback, &alone, &not_made); }
};

// Plays the shared playback on a new object while the German locale is set, and compares the
// results with those of the object that ran alone. The shared run is fetched before the locale
// changes, so this check never makes its reference under German_Germany.1252.
void Locale(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    AloneRun& run = group.Shared<AloneRun>(number);
    if (!run.made) {
        sink.Fail(run.not_made);
        return;
    }
    // setlocale answers null and changes nothing when the system lacks the locale; `locale_wrong`
    // then stays empty and the check holds, its text saying there was none to try.
    const char* locale = std::setlocale(LC_ALL, "German_Germany.1252");
    std::string locale_wrong;
    if (locale != nullptr) {
        CheckHost german_host;
        german_host.recording = false;
        // Made only after the locale is set, so that making and opening the object run under it
        // too, not just the playback.
        CheckedObject german(*group.library, number, german_host);
        std::string not_made;
        if (Ready(group, number, german, &not_made)) {
            sink.Running(Module(number) + "with the C locale German_Germany.1252");
            locale_wrong = FirstDifference(run.playback.Play(german), run.alone, run.playback);
        } else {
            locale_wrong = "with that locale, " + not_made;
        }
        // The locale belongs to the whole process, so without this line later checks would run
        // under the German one.
        std::setlocale(LC_ALL, "C");
    }
    sink.Expect(locale_wrong.empty(), Module(number) + (locale == nullptr      ? "no decimal-comma locale to try"
                                  : locale_wrong.empty() ? "the same results with the host's C locale set to "
                                                           "German_Germany.1252"
                                                         : "results changed with the host's C locale set to "
                                                           "German_Germany.1252, " + locale_wrong));
}

void Threads(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    AloneRun& run = group.Shared<AloneRun>(number);
    if (!run.made) {
        sink.Fail(run.not_made);
        return;
    }
    const Playback& playback = run.playback;
    sink.Running(Module(number) + "four objects on four threads at once");
    // Sized before any thread starts and never resized, so each thread's reference to its own
    // element stays valid and no two threads write the same one.
    std::vector<std::vector<std::string>> together(4);
    std::vector<std::thread> threads;
    for (auto& results : together) {
        threads.emplace_back([&] {
            CheckHost thread_host;
            thread_host.recording = false;
            CheckedObject own(*group.library, number, thread_host);
            // An object that was not made leaves its list empty for the comparison below.
            if (own.Made()) {
                own.SetUp(group.options.sample_rate, group.options.block_size);
                own.Describe();
                own.Open(group.options.pins);
                results = playback.Play(own);
            }
        });
    }
    // Joining comes before the lists are read, and before the locals captured by reference go
    // away; destroying a thread still joinable would end the process.
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::string threads_wrong;
    // Only the first difference is kept, in the order the threads were started, not the order they
    // finished.
    for (const auto& results : together) {
        if (threads_wrong.empty()) {
            threads_wrong = FirstDifference(results, run.alone, playback);
        }
    }
    sink.Expect(threads_wrong.empty(), Module(number) + (threads_wrong.empty() ? "four objects on four threads at once give what one "
                                                          "gives alone (" + std::to_string(run.alone.size()) +
                                                              " changes and blocks each)"
                                                        : "results differ on several threads, " + threads_wrong));
}

}  // namespace

GroupTable Environment() {
    return {"environment",
            {
                {"locale", W, 1, kModule,
                 "the same results with the host's C locale set to German_Germany.1252 (decimal numbers in lists, "
                 "between the separators : ; = space | /, and in the module's default texts)",
                 Locale},
                {"threads", F, 1, kModule, "four objects on four threads give what one gives alone", Threads},
            }};
}

}  // namespace checks

}  // namespace checker

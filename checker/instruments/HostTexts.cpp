#include "HostTexts.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "Memory.h"
#include "PageRuns.h"

namespace instruments {
using namespace hostlib;

namespace {

// 128 MB: a text of up to a page takes two, so some 16,000 texts before the
// oldest expired ones are handed out again.
PageRuns& Texts() {
    static PageRuns texts(128u << 20);
    return texts;
}

// Readable bytes after the NUL of a text not meant to end at a page.
constexpr size_t kTextSlack = 64;

}  // namespace

void ReserveHostTexts() { Texts(); }

const char* GiveText(const char* text, int32_t pin, uint32_t change, const void* host, int* run) {
    *run = -1;
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    const bool at_page_end = !Readable(text + length + 1, 1);
    PageRunInfo info;
    info.number = pin;
    info.other = static_cast<int32_t>(change);
    info.owner = const_cast<void*>(host);
    const int taken = Texts().Take(length + 1, at_page_end ? 0 : kTextSlack, info);
    if (taken < 0) {
        return text;
    }
    char* copy = reinterpret_cast<char*>(Texts().Info(taken).data);
    std::memcpy(copy, text, length + 1);
    *run = taken;
    return copy;
}

void ExpireText(int run, uint32_t change) {
    if (run >= 0) {
        Texts().Release(run, 0, change);
    }
}

bool DescribeHostText(uintptr_t address, char* text, size_t size) {
    const int run = Texts().Find(address);
    if (run < 0) {
        return false;
    }
    const PageRunInfo& info = Texts().Info(run);
    if (Texts().Live(run)) {
        std::snprintf(text, size, "the page after the text of pin %d (given at change %u, %u bytes with its NUL)",
                      static_cast<int>(info.number), static_cast<unsigned>(info.other),
                      static_cast<unsigned>(info.size));
    } else if (info.ended_number != 0) {
        std::snprintf(text, size, "the text of pin %d after the host replaced it at change %u (given at change %u)",
                      static_cast<int>(info.number), static_cast<unsigned>(info.ended_number),
                      static_cast<unsigned>(info.other));
    } else {
        std::snprintf(text, size, "the text of pin %d after the host closed the object (given at change %u)",
                      static_cast<int>(info.number), static_cast<unsigned>(info.other));
    }
    return true;
}

}  // namespace instruments

// The requests group: every request the library makes of the host names the
// calling object's own record. The parent reports it from what every child
// counted (HostCallback::ForRecord answers a request for any other record 0).
#include "Group.h"
#include "Parent.h"

namespace checker {

namespace checks {

namespace {

void OwnRecord(ParentRun& run, const CheckKey&, Reporter& result) {
    if (run.GroupsRun() == 0) {
        result.Skipped("no group of checks ran whose requests to count");
        return;
    }
    const unsigned long unknown = run.UnknownRecordRequests();
    result.Expect(unknown == 0, unknown == 0 ? "every host request named the calling object's own record"
                                             : std::to_string(unknown) +
                                                   " host request(s) named a record that makeModule had not answered, "
                                                   "or one already closed; expected the object's own record as the "
                                                   "first argument");
}

}  // namespace

GroupTable Requests() {
    CheckEntry own_record{"own-record", F, 1, kLibrary,
                          "every host request of every group names the calling object's own record"};
    own_record.in_parent = OwnRecord;
    return {"requests", {own_record}};
}

}  // namespace checks

}  // namespace checker

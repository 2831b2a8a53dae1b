// qv-phone: causes a phone event in the running qv of the phone root, from another
// terminal, as a person would with the phone in hand:
//
//   qv-phone call incoming        qv-phone bluetooth forward      qv-phone sleep
//
// The phone root is $QV_PHONE_ROOT, as for qv. Exit status (what happened is printed
// unless it is 0):
//   0   the event was applied
//   1   not applied: the event is wrong or too long, or qv refused it (or this user)
//   2   not applied: no qv runs on that phone root, or it did not take the event in time
//       (it then drops it: trying again is safe)
//   3   qv took the event but did not answer: it may have been applied
//   64  no event given
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs/path.h"
#include "platform/phone/event_socket.h"
#include "platform/phone/events.h"

int main(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fprintf(argc < 2 ? stderr : stdout,
                     "usage: qv-phone EVENT\n\nSends a phone event to the qv running on the phone root\n"
                     "($QV_PHONE_ROOT, now %s). Events:\n%s\n"
                     "Exit status: 0 applied; 1 not applied: the event is wrong or too long, or qv\n"
                     "refused it; 2 not applied: no qv runs there, or it did not take the event in\n"
                     "time (trying again is safe); 3 qv took it but did not answer: it may have been\n"
                     "applied; 64 no event given.\n",
                     plat::phone_root().c_str(), plat::phone::event_vocabulary());
        return argc < 2 ? 64 : 0;
    }
    std::string event;
    for (int i = 1; i < argc; ++i)
        event += (i > 1 ? " " : "") + std::string(argv[i]);
    std::string reply;
    const int r = plat::phone::send_event(event, &reply);
    if (r != 0)
        std::fprintf(stderr, "qv-phone: %s\n", reply.c_str());
    return r;
}

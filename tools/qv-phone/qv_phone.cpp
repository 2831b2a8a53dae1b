// qv-phone: causes a phone event in the running qv of the phone root, from another
// terminal, as a person would with the phone in hand:
//
//   qv-phone call incoming        qv-phone bluetooth forward      qv-phone sleep
//
// The phone root is $QV_PHONE_ROOT, as for qv. Exit status: 0 done, 1 the event was
// refused (the reason is printed), 2 no qv runs on that phone root, 64 no event given.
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
                     "($QV_PHONE_ROOT, now %s). Events:\n%s",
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

// qv: the mobile-TV program. Wires the modules together and starts a front end.
#include <cstdio>

int main(int, char**)
{
    std::printf("QV mobile TV: the program's modules are being built; nothing to show yet.\n");
    return 0;
}

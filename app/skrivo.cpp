// skrivo: the desktop program and D-Bus automation server "SkrivOLE.SendMsg".
#include "app/startup.h"

int main(int argc, char** argv)
{
    return RunSkrivo(argc, argv);
}

/*
 * Clears the process-wide dumpable flag; a nested scope saves 0, so only the outer one restores
 * it.
 */
#include "mail/no_dump.h"

#include <sys/prctl.h>

TNoDumpScope::TNoDumpScope() : previous_(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0))
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

TNoDumpScope::~TNoDumpScope()
{
    if (previous_ > 0)
        prctl(PR_SET_DUMPABLE, previous_, 0, 0, 0);
}

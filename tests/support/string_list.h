// A string list made from the lines of a test case.
#pragma once

#include "platform/classes.h"

#include <initializer_list>

inline TStrings StringList(std::initializer_list<const char*> lines)
{
    TStrings list;
    for (const char* line : lines)
        list.Add(line);
    return list;
}

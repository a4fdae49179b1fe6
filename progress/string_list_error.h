// The string list's index error: one of the few places where the platform
// raises an exception, and the caller of Execute sees it.
#pragma once

#include "platform/classes.h"

#include <stdexcept>
#include <string>

class EStringListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Line `index` (from 0) of `list`; throws EStringListError with
// "List index out of bounds (index)" when the list has no such line.
const std::string& CheckedLine(const TStrings& list, int index);

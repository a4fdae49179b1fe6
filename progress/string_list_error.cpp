#include "progress/string_list_error.h"

// Checks the index before reading, so the list never sees a bad one.
const std::string& CheckedLine(const TStrings& list, int index)
{
    if (index < 0 || index >= list.Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return list[index];
}

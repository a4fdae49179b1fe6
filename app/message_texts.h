// The charset of a message that the program sends, from its UTF-8 texts,
// and its lines in that charset. ISO-8859-1 when every text fits it, so
// that such a message goes out byte for byte as it always has; UTF-8
// otherwise.
#pragma once

#include "platform/classes.h"

#include <initializer_list>
#include <string_view>

// As MessageCharset over `texts` and every line of `lines`.
const char* CharsetOf(std::initializer_list<std::string_view> texts, const TStrings& lines);

// The UTF-8 lines in `charset`; left alone when they are its bytes already.
void PutLinesInCharset(TStrings& lines, std::string_view charset);

#include "progress/display.h"

#include "platform/classes.h"

#include <algorithm>
#include <charconv>

std::int64_t BarWidth(std::int32_t boxWidth, std::int32_t position, std::int32_t total)
{
    if (total == 0)
        return 0;
    return static_cast<std::int64_t>(boxWidth) * position / total;
}

std::int32_t VisibleBarWidth(std::int32_t boxWidth, std::int32_t position, std::int32_t total)
{
    const std::int64_t w = BarWidth(boxWidth, position, total);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(w, 0, std::max(boxWidth, 0) + 1));
}

std::string FileNamePart(const std::string& path)
{
    const auto cut = path.find_last_of(":\\/");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.size() > 255)
        name.resize(255);
    return name;
}

std::int32_t CountValue(const std::string& text)
{
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end)
        return 0;
    return value;
}

std::int32_t TextLength(const TStrings& lines)
{
    std::int64_t n = 0;
    for (int i = 0; i < lines.Count(); ++i)
        n += static_cast<std::int64_t>(lines[i].size()) + 2;
    return static_cast<std::int32_t>(n);
}

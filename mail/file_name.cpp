/*
 * Cuts a path after its last separator; one ending in "/" gives an empty name.
 */
#include "mail/file_name.h"

#include "mail/attachment_info.h"

std::string FileNamePart(const std::string& path)
{
    const std::size_t sep = path.find_last_of(":\\/");
    const std::size_t start = sep == std::string::npos ? 0 : sep + 1;
    return path.substr(start, kAttachmentNameMax);
}

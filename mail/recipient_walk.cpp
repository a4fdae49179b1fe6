#include "mail/recipient_walk.h"

bool TRecipientWalk::Next(const TStrings& to, const TStrings& cc, const TStrings& bcc, std::string& entry)
{
    for (; list_ < 3; ++list_, index_ = 0) {
        const TStrings& list = list_ == 0 ? to : list_ == 1 ? cc : bcc;
        const int offset = list_ == 0 ? ToOffset : list_ == 1 ? CcOffset : BccOffset;
        if (index_ + offset < list.Count()) {
            entry = list[index_ + offset];
            ++index_;
            return true;
        }
    }
    return false;
}

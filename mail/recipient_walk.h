// The recipients after the first, in the order their RCPT TO commands go
// out: ListTo, then Listcc, then ListBcc, each past the head entry that the
// start of the send took as the first recipient.
#pragma once

#include "platform/classes.h"

#include <string>

class TRecipientWalk {
public:
    // Entries at the head of each list already used as the first recipient.
    int ToOffset = 0;
    int CcOffset = 0;
    int BccOffset = 0;

    void Begin()
    {
        list_ = 0;
        index_ = 0;
    }
    // The next entry into `entry`; false once every list is done. The lists
    // are read as they are at each step.
    bool Next(const TStrings& to, const TStrings& cc, const TStrings& bcc, std::string& entry);

private:
    int list_ = 0;  // 0 ListTo, 1 Listcc, 2 ListBcc, 3 done
    int index_ = 0; // next position in the current list, after its offset
};

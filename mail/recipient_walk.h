// The recipients of one send in the order their RCPT TO commands go out:
// the first recipient (TO_Address), then ListTo, Listcc and ListBcc, each
// past the head entry that the start took as the first recipient. The
// lists are read as they are at each step.
#pragma once

#include "platform/classes.h"

#include <string>

class TRecipientWalk {
public:
    // Chooses the first recipient: a set TO_Address goes to the head of
    // ListTo too; otherwise the head entry of the first list that has one
    // becomes TO_Address and TO_Name. TO_Address stays empty when no list
    // gave an address.
    void Start(std::string& toAddress, std::string& toName, TStrings& listTo, TStrings& listCc, TStrings& listBcc);
    // The next recipient's address, the first recipient's included; false
    // once every list is done.
    bool Next(std::string& address);
    // Whether an entry of the three lists holds an address that cannot
    // stand in a command.
    bool AnyUnsendable() const;

    // The final reply to a RCPT TO: its code's first digit.
    void Answered(char replyClass, const std::string& line);
    bool NoneAccepted() const { return accepted_ == 0; }
    // Every refusal was temporary (4xx): the send may succeed later.
    bool AllTemporary() const { return !permanent_; }
    // The refusal that tells most: the last permanent one, or the last one.
    const std::string& Refusal() const { return refusal_; }

private:
    struct Row {
        const TStrings* list = nullptr;
        int offset = 0; // the head entry was the first recipient
    };

    const std::string* first_ = nullptr;
    Row rows_[3];
    int row_ = -1;  // -1 the first recipient, 0 to 2 a row, 3 done
    int index_ = 0; // next position in the row, after its offset
    int accepted_ = 0;
    bool permanent_ = false;
    std::string refusal_;
};

/*
 * Start settles the first recipient and notes for each list whether its head entry is already used
 * up; Next then hands out that recipient, followed by what remains of the three lists. Answered
 * tallies the server's replies for the same walk, and Start clears that tally. The first address
 * and the lists are held by pointer, so they must outlive the walk.
 */
#include "mail/recipient_walk.h"

#include "mail/Inetmail.h"

void TRecipientWalk::Start(std::string& toAddress, std::string& toName, TStrings& listTo, TStrings& listCc,
                           TStrings& listBcc)
{
    rows_[0] = {&listTo, 0};
    rows_[1] = {&listCc, 0};
    rows_[2] = {&listBcc, 0};
    first_ = &toAddress;
    row_ = -1;
    index_ = 0;
    accepted_ = 0;
    permanent_ = false;
    refusal_.clear();
    if (!toAddress.empty()) {
        listTo.Insert(0, toAddress + "|" + toName);
        // The entry just inserted is the first recipient again; without the offset Next would hand
        // it out twice.
        rows_[0].offset = 1;
        return;
    }
    // An empty address part still uses up its entry.
    for (Row& row : rows_) {
        if (toAddress.empty() && row.list->Count() > 0) {
            Skrivo::SplitAddress((*row.list)[0], toAddress, toName);
            row.offset = 1;
        }
    }
}

bool TRecipientWalk::Next(std::string& address)
{
    if (first_ == nullptr)
        return false;
    if (row_ < 0) {
        row_ = 0;
        address = *first_;
        return true;
    }
    for (; row_ < 3; ++row_, index_ = 0) {
        const Row& row = rows_[row_];
        // With offset 1 and three entries, index_ 0 and 1 read positions 1 and 2; at 2 the walk
        // moves to the next row.
        if (index_ + row.offset < row.list->Count()) {
            std::string name;
            Skrivo::SplitAddress((*row.list)[index_ + row.offset], address, name);
            ++index_;
            return true;
        }
    }
    return false;
}

bool TRecipientWalk::AnyUnsendable() const
{
    for (const Row& row : rows_) {
        for (int i = 0; i < row.list->Count(); ++i) {
            std::string address, name;
            Skrivo::SplitAddress((*row.list)[i], address, name);
            if (!Skrivo::IsSendableAddress(address))
                return true;
        }
    }
    return false;
}

void TRecipientWalk::Answered(char replyClass, const std::string& line)
{
    if (replyClass != '4' && replyClass != '5') {
        ++accepted_;
        return;
    }
    const bool permanent = replyClass == '5';
    // A temporary refusal does not hide an earlier permanent one.
    if (permanent || !permanent_)
        refusal_ = line;
    // Once set this stays set: after 450, 550, 451 the kept line is the 550 one.
    permanent_ = permanent_ || permanent;
}

#include "app/compose_send.h"

#include "progress/Skdialog.h"

bool ComposeSend::Attempt(const ComposeSteps& steps)
{
    bool accepted = steps.execute();
    if (steps.attemptFinished)
        steps.attemptFinished(accepted);
    return accepted;
}

std::string ComposeSend::NotSentText(const std::string& to)
{
    return "The message to " + to + " could not be sent. Press Send to try again, or Cancel to discard it.";
}

bool ComposeSend::Send(SkrivoDialog& dialog, const std::string& to, const std::string& subject,
                       const std::vector<std::string>& lines, const ComposeSteps& steps)
{
    if (to.empty()) {
        steps.showMessage(kNoRecipient);
        return false;
    }
    // The To field replaces the caller's recipient; the caller's display
    // name belongs to the caller's address only.
    if (!caller_)
        caller_ = Recipient{dialog.TO_Address, dialog.TO_Name};
    dialog.TO_Address = to;
    dialog.TO_Name = to == caller_->address ? caller_->name : std::string();
    dialog.Subject = subject;
    TStrings text;
    for (const std::string& line : lines)
        text.Add(line);
    dialog.SetMailText(text);

    if (Attempt(steps))
        return true;
    steps.showMessage(kPleaseWait);
    if (Attempt(steps))
        return true;
    steps.showMessage(NotSentText(to));
    return false;
}

#include "app/compose_send.h"

#include "progress/Skdialog.h"

bool ComposeSend::Attempt(const ComposeSteps& steps)
{
    bool accepted = steps.execute();
    if (steps.attemptFinished)
        steps.attemptFinished(accepted);
    return accepted;
}

bool ComposeSend::Send(SkrivoDialog& dialog, const std::string& to, const std::string& subject,
                       const std::vector<std::string>& lines, const ComposeSteps& steps)
{
    // A second press replaces the entry of the first instead of adding the
    // address once more.
    TStrings& listTo = dialog.ListTo();
    if (toEntry_ >= 0 && toEntry_ < listTo.Count()) {
        listTo.Delete(toEntry_);
        listTo.Insert(toEntry_, to);
    } else {
        toEntry_ = listTo.Add(to);
    }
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
    steps.showMessage(kNotSent);
    return false;
}

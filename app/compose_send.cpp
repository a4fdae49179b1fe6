/*
 * Checks the recipient, fills the dialog component from the window's text and the caller's values,
 * and tries the send at most twice. A press stopped by a check shows its reason and changes
 * nothing in the dialog. Each attempt is reported on its own, so one press can give two results.
 */
#include "app/compose_send.h"

#include "app/conversions.h"
#include "app/message_texts.h"
#include "mail/charset.h"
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
    if (std::optional<std::string> error = NonAsciiAddressText("The To field", to)) {
        steps.showMessage(*error);
        return false;
    }
    // Taking these again at a later press would convert text that is already in the last charset.
    if (!caller_)
        caller_ = Caller{dialog.TO_Address, dialog.TO_Name, dialog.FROM_Name, dialog.SMTP_Server};
    // The To field replaces the caller's recipient; the caller's display
    // name belongs to the caller's address only.
    const std::string toName = to == caller_->toAddress ? caller_->toName : std::string();
    TStrings text;
    for (const std::string& line : lines)
        text.Add(line);
    // The address is left out, being ASCII after the check above. The choice comes before the
    // conversions, as it is made on the UTF-8 text.
    const char* charset = CharsetOf({caller_->fromName, toName, subject, caller_->server}, text);
    PutLinesInCharset(text, charset);
    dialog.Charset = charset;
    dialog.TO_Address = to;
    dialog.TO_Name = InCharset(toName, charset);
    dialog.FROM_Name = InCharset(caller_->fromName, charset);
    dialog.SMTP_Server = InCharset(caller_->server, charset);
    dialog.Subject = InCharset(subject, charset);
    dialog.SetMailText(text);

    if (Attempt(steps))
        return true;
    steps.showMessage(kPleaseWait);
    if (Attempt(steps))
        return true;
    steps.showMessage(NotSentText(to));
    return false;
}

// What the compose window's Send button does, apart from the window: fill
// the dialog component, send, and after a failure say "Please wait" and try
// once more. When that fails too the window stays open with its text, so
// that the user may press Send again or Cancel.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class SkrivoDialog;

struct ComposeSteps {
    std::function<bool()> execute;                       // SkrivoDialog1.Execute
    std::function<void(const std::string&)> showMessage; // a message box with one OK button
    std::function<void(bool)> attemptFinished;           // may be empty
};

class ComposeSend {
public:
    // Texts are UTF-8, as are the caller's values in `dialog`; `to` is the
    // To field, the message's one recipient. The message goes in ISO-8859-1
    // when all of it fits, else in UTF-8. Returns true when the window is to
    // close.
    bool Send(SkrivoDialog& dialog, const std::string& to, const std::string& subject,
              const std::vector<std::string>& lines, const ComposeSteps& steps);

    static constexpr const char* kPleaseWait = "Please wait";
    static constexpr const char* kNoRecipient = "Please enter the recipient's address in the To field.";
    // "The message to ... could not be sent. ..."
    static std::string NotSentText(const std::string& to);

private:
    bool Attempt(const ComposeSteps& steps);

    // What the caller filled in (UTF-8), taken at the first press: the
    // dialog's own copies are in the charset of the last attempt.
    struct Caller {
        std::string toAddress;
        std::string toName;
        std::string fromName;
        std::string server;
    };
    std::optional<Caller> caller_;
};

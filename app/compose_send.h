// What the compose window's Send button does, apart from the window: fill
// the dialog component, send, and after a failure say "Please wait" and try
// once more. When that fails too the window stays open with its text, so
// that the user may press Send again or Cancel.
#pragma once

#include <functional>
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
    // Texts are ISO-8859-1. Returns true when the window is to close.
    bool Send(SkrivoDialog& dialog, const std::string& to, const std::string& subject,
              const std::vector<std::string>& lines, const ComposeSteps& steps);

    static constexpr const char* kPleaseWait = "Please wait";
    static constexpr const char* kNotSent =
        "The message could not be sent. Press Send to try again, or Cancel to discard it.";

private:
    bool Attempt(const ComposeSteps& steps);

    // Where this window's To entry stands in ListTo, once it has one.
    int toEntry_ = -1;
};

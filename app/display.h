// Which Qt platform the program runs on. When the user has not chosen one,
// the display platforms are tried in turn and offscreen comes last, so a
// headless machine still gets a working (invisible) application.
#pragma once

class DisplayChoice {
public:
    // Before the application object exists.
    void Prepare();
    // After it exists: true when no display could be opened and the program
    // fell back to offscreen.
    bool NoDisplay() const;

private:
    bool chosenHere_ = false;
};

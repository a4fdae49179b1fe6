// TSendMsg: the automation object. Its three methods fill a dialog
// component and send through it, or open a compose window; each returns
// only when it has finished.
#pragma once

#include "app/conversions.h"

#include <functional>
#include <string>
#include <vector>

class SkrivoDialog;

// An error raised inside a method; reaches the client as an Exception error
// with its text (UTF-8).
struct MethodOutcome {
    bool ok = true;
    std::string error;

    static MethodOutcome Failed(std::string text) { return {false, std::move(text)}; }
};

class TSendMsg {
public:
    // `skrivo1` is the main window's dialog component; `windowsAvailable`
    // false when no display could be opened (compose windows then refuse);
    // `sendFinished` is told the result of every send.
    TSendMsg(SkrivoDialog& skrivo1, bool windowsAvailable, std::function<void(bool)> sendFinished);

    MethodOutcome NewMsg(const std::string& FromAddress, const std::string& FromName, const std::string& ToName,
                         const std::string& ToAddress, const std::string& Port, const std::string& Server);
    MethodOutcome NewMsgChngCaption(const std::string& Caption, const std::string& FromAddress,
                                    const std::string& FromName, const std::string& ToName,
                                    const std::string& ToAddress, const std::string& Port,
                                    const std::string& Server);
    MethodOutcome SendAMsg(const std::string& FromAddress, const std::string& FromName, const std::string& ToName,
                           const std::string& ToAddress, const std::string& Subject, LinesReader& Lines,
                           std::int32_t LastLine, const std::string& Port, const std::string& Server);

    // Runs the method with converted arguments, in the table's order.
    MethodOutcome Invoke(const MethodEntry& method, const std::vector<Argument>& args);

    static constexpr const char* kNoDisplay = "No display is available for the compose window";
    // No host name is longer.
    static constexpr std::size_t kMaxServerName = 255;
    static constexpr const char* kServerTooLong = "The server name is longer than 255 characters";

private:
    MethodOutcome Compose(const std::string* Caption, const std::string& FromAddress, const std::string& FromName,
                          const std::string& ToName, const std::string& ToAddress, const std::string& Port,
                          const std::string& Server);

    SkrivoDialog& skrivo1_;
    bool windowsAvailable_;
    std::function<void(bool)> sendFinished_;
};

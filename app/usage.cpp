/*
 * Recognises the two information switches and builds the text printed for each, without printing
 * anything itself.
 */
#include "app/usage.h"

#ifndef SKRIVO_VERSION
#error "SKRIVO_VERSION must give the program's version"
#endif

InfoSwitch ParseInfoSwitch(const std::vector<std::string>& args)
{
    // The first match in argument order wins, so --version -h gives Version. Comparison is exact,
    // unlike that of the start switches: --HELP is passed over and yields None unless another
    // argument matches.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h")
            return InfoSwitch::Help;
        if (arg == "--version")
            return InfoSwitch::Version;
    }
    return InfoSwitch::None;
}

std::string UsageText()
{
    return "Usage: skrivo [SWITCH]\n"
           "The desktop program that sends e-mail through an SMTP relay, and the D-Bus\n"
           "automation server SkrivOLE.SendMsg.\n"
           "\n"
           "Switches (after - or /, in any letter case):\n"
           "  (none)          register, then show the main window\n"
           "  -Embedding      register, then run hidden for a D-Bus client (D-Bus starts\n"
           "  -Automation     the program this way)\n"
           "  -RegServer      register and end: write the D-Bus service file\n"
           "                  $XDG_DATA_HOME/dbus-1/services/SkrivOLE.SendMsg.service\n"
           "  -UnRegServer    remove that file and end\n"
           "  --help, -h      show this text and end\n"
           "  --version       show the version and end\n";
}

std::string VersionText()
{
    // Adjacent literals are joined at compile time, so SKRIVO_VERSION must be defined as a quoted
    // string.
    return "skrivo " SKRIVO_VERSION "\n";
}

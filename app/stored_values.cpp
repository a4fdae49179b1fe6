#include "app/stored_values.h"

#include "progress/Skdialog.h"

namespace {

void ApplyShared(SkrivoDialog& d)
{
    d.SMTP_Port = 25;
    d.Status = skServerConnected;
    d.Border = bsDialog;
    d.WindowTop = 0;
    d.WindowLeft = 0;
    d.Color = clSilver;
    d.SetFont(TFont{"MS Sans Serif", -11, clBlack, {}});
    d.StatusBarBackground = clWhite;
    d.Options = {StatusText, StatusBar, ByteCounter, CancelButton};
    d.StatusBarHeight = 18;
    d.StatusBarWidth = 200;
    d.Position = ScreenCenter;
    d.KeepConnectionOpen = false;
}

void SetLanguageStrings(SkrivoDialog& d, const char* recipientLine)
{
    TStrings lines;
    for (const char* line : {"Connecting to", "Connected to", recipientLine, "Sending Mail", "Attachment", "Cancel"})
        lines.Add(line);
    d.SetLanguageStrings(lines);
}

} // namespace

void ApplyMainWindowValues(SkrivoDialog& Skrivo1)
{
    ApplyShared(Skrivo1);
    Skrivo1.Caption = "Sending message";
    Skrivo1.StatusBarColor = clBlue;
    SetLanguageStrings(Skrivo1, "");
    Skrivo1.TimeOut = 60000;
}

void ApplyComposeWindowValues(SkrivoDialog& SkrivoDialog1)
{
    ApplyShared(SkrivoDialog1);
    SkrivoDialog1.Caption = "";
    SkrivoDialog1.StatusBarColor = clBlack;
    SetLanguageStrings(SkrivoDialog1, "Recipient ");
    SkrivoDialog1.TimeOut = 0;
}

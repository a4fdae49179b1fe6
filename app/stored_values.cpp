/*
 * Presets the dialog components of the two windows, overwriting selected fields and one language
 * line in each.
 */
#include "app/stored_values.h"

#include "progress/Skdialog.h"

#include <string>

// Only what differs from a new dialog component's values.

namespace {

void SetRecipientLine(SkrivoDialog& d, const std::string& text)
{
    TStrings& lines = d.LanguageStrings();
    // Deleting before inserting at the same index keeps the later lines in their places; index 2
    // must exist.
    lines.Delete(2);
    lines.Insert(2, text);
}

} // namespace

void ApplyMainWindowValues(SkrivoDialog& Skrivo1)
{
    Skrivo1.Caption = "Sending message";
    SetRecipientLine(Skrivo1, "");
}

void ApplyComposeWindowValues(SkrivoDialog& SkrivoDialog1)
{
    SkrivoDialog1.StatusBarColor = clBlack;
    SetRecipientLine(SkrivoDialog1, "Recipient ");
    SkrivoDialog1.TimeOut = 0;
}

// SkrivoDialog: carries the settings of one send and the look of the
// progress window; Execute sends the message under that window, modally,
// and says whether the server accepted it.
#pragma once

#include "mail/Inetmail.h"
#include "progress/graphics.h"
#include "progress/string_list_error.h"
#include "socket/tls_settings.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

class Tskdlg;

enum SkrivoDialogObjects : std::uint8_t { StatusText = 0, StatusBar = 1, ByteCounter = 2, CancelButton = 3 };

// Set of SkrivoDialogObjects in one byte, bit n for value n.
class TSkrivoDialogOptions {
public:
    constexpr TSkrivoDialogOptions() = default;
    constexpr TSkrivoDialogOptions(std::initializer_list<SkrivoDialogObjects> members)
    {
        for (auto m : members)
            Include(m);
    }
    // Bits above the four members are not members and are dropped.
    static constexpr TSkrivoDialogOptions FromByte(std::uint8_t byte)
    {
        TSkrivoDialogOptions o;
        o.bits_ = static_cast<std::uint8_t>(byte & 0x0F);
        return o;
    }
    constexpr std::uint8_t Byte() const { return bits_; }
    constexpr bool Contains(SkrivoDialogObjects m) const { return (bits_ >> m) & 1u; }
    constexpr void Include(SkrivoDialogObjects m) { bits_ = static_cast<std::uint8_t>(bits_ | (1u << m)); }
    constexpr void Exclude(SkrivoDialogObjects m) { bits_ = static_cast<std::uint8_t>(bits_ & ~(1u << m)); }
    friend constexpr bool operator==(TSkrivoDialogOptions, TSkrivoDialogOptions) = default;

private:
    std::uint8_t bits_ = 0;
};

enum TSkrivoDialogPos : std::uint8_t { ScreenCenter = 0, Custom = 1 };

class SkrivoDialog : public TComponent {
public:
    explicit SkrivoDialog(TComponent* AOwner);
    ~SkrivoDialog() override;

    // Published properties, in their declared order, with their values after
    // construction. List and font writers copy; a list writer given no list
    // (nullptr) leaves the list alone.
    std::string Caption;
    std::string SMTP_Server;
    std::string FROM_Name;
    std::string FROM_Address;
    std::string TO_Name;
    std::string TO_Address;
    std::string Subject;
    std::int32_t SMTP_Port = 25;
    TStrings& MailText() { return mailText_; }
    void SetMailText(const TStrings* value) { CopyLines(mailText_, value); }
    void SetMailText(const TStrings& value) { SetMailText(&value); }
    TStrings& Attachments() { return attachments_; }
    void SetAttachments(const TStrings* value) { CopyLines(attachments_, value); }
    void SetAttachments(const TStrings& value) { SetAttachments(&value); }
    TStrings& Headers() { return headers_; }
    void SetHeaders(const TStrings* value) { CopyLines(headers_, value); }
    void SetHeaders(const TStrings& value) { SetHeaders(&value); }
    SkrivoInfo Status = skServerConnected;
    TFormBorderStyle Border = bsDialog;
    std::int32_t WindowTop = 0;
    std::int32_t WindowLeft = 0;
    TColor Color = clSilver;
    TFont& Font() { return font_; }
    void SetFont(const TFont& value) { font_ = value; }
    TColor StatusBarColor = clBlue;
    TColor StatusBarBackground = clWhite;
    TSkrivoDialogOptions Options{StatusText, StatusBar, ByteCounter, CancelButton};
    std::int32_t StatusBarHeight = 18;
    std::int32_t StatusBarWidth = 200;
    TSkrivoDialogPos Position = ScreenCenter;
    TStrings& LanguageStrings() { return languageStrings_; }
    void SetLanguageStrings(const TStrings* value) { CopyLines(languageStrings_, value); }
    void SetLanguageStrings(const TStrings& value) { SetLanguageStrings(&value); }
    // Always reads "SkrivoDialog version 1.2"; what is written is kept apart.
    const std::string& Version() const { return versionText_; }
    void SetVersion(const std::string& value) { versionStore_ = value; }
    TSkrivoInfoEvent OnSkrivoInfo;
    TSkrivoEvent OnSkrivoFeedData;
    std::uint16_t TimeOut = 60000;
    bool KeepConnectionOpen = false;
    TNotifyEvent OnSetupNextMessage;
    TStrings& ListTo() { return listTo_; }
    void SetListTo(const TStrings* value) { CopyLines(listTo_, value); }
    void SetListTo(const TStrings& value) { SetListTo(&value); }
    TStrings& Listcc() { return listcc_; }
    void SetListcc(const TStrings* value) { CopyLines(listcc_, value); }
    void SetListcc(const TStrings& value) { SetListcc(&value); }
    TStrings& ListBcc() { return listBcc_; }
    void SetListBcc(const TStrings* value) { CopyLines(listBcc_, value); }
    void SetListBcc(const TStrings& value) { SetListBcc(&value); }
    // How the connection is protected (plain text by default); the mail
    // component's connection settings, taken when Execute starts.
    TTlsSettings Tls;
    // EHLO instead of HELO even without TLS; taken with Tls.
    bool ExtendedGreeting = false;
    // Who logs in (no User: nobody); taken with Tls.
    TAuthSettings Auth;
    // The charset of the texts (the message's, and the window's own:
    // Caption, LanguageStrings); copied with the message settings.
    std::string Charset = "ISO-8859-1";
    // Seconds the server may take over each wait (0: for ever); copied with
    // the message settings.
    std::int32_t ReplyTimeout = 600;

    // Sends the message under the progress window, shown modally; True when
    // the server accepted it (with OnSetupNextMessage: every message).
    // Throws EStringListError (after the window has gone, nothing sent) when
    // LanguageStrings is too short. Not re-entrant for one dialog.
    bool Execute();
    // Copies the message settings into ProgressForm's mail component.
    void CopyMailSettings();
    // One line of `text` in the progress window's font; only while Execute
    // lays the window out.
    TSize MeasureText(const std::string& text) const;

    // The progress window while Execute runs; nullptr otherwise.
    Tskdlg* ProgressForm = nullptr;

private:
    static void CopyLines(TStrings& target, const TStrings* value)
    {
        if (value)
            target.Assign(*value);
    }

    TStrings mailText_;
    TStrings attachments_;
    TStrings headers_;
    TFont font_{.Color = clBlack, .Style = {}};
    TStrings languageStrings_;
    TStrings listTo_;
    TStrings listcc_;
    TStrings listBcc_;
    const std::string versionText_ = "SkrivoDialog version 1.2";
    std::string versionStore_;
};

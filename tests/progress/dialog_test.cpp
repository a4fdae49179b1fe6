// The dialog component's own state: values after construction, writers that
// copy, and what Execute hands to the window and its mail component.
#include "progress_fixture.h"
#include "pump.h"

#include "string_list.h"

#include <gtest/gtest.h>

namespace {

// Turns a list into a vector so that a single EXPECT_EQ checks count, order and text together and
// prints the lines on a mismatch.
std::vector<std::string> Of(const TStrings& l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l.Count(); ++i)
        v.push_back(l[i]);
    return v;
}

} // namespace

TEST(Dialog, ValuesAfterConstruction)
{
    SkrivoDialog d(nullptr);
    EXPECT_EQ(Of(d.LanguageStrings()), (std::vector<std::string>{"Connecting to", "Connected to", "Recipient #",
                                                                 "Sending Mail", "Attachment", "Cancel"}));
    // 15 is 0b1111: all four options are on in a new dialog.
    EXPECT_EQ(d.Options.Byte(), 15);
    EXPECT_EQ(d.TimeOut, 60000);
    EXPECT_EQ(d.SMTP_Port, 25);
    EXPECT_EQ(d.Version(), "SkrivoDialog version 1.2");
    EXPECT_EQ(d.Color, clSilver);
    // The low byte is red and the third byte blue, so this value is pure blue.
    EXPECT_EQ(d.StatusBarColor, 0x00FF0000u);
    EXPECT_EQ(d.StatusBarBackground, clWhite);
    EXPECT_EQ(d.StatusBarHeight, 18);
    EXPECT_EQ(d.StatusBarWidth, 200);
    EXPECT_EQ(d.Border, bsDialog);
    EXPECT_EQ(d.Position, ScreenCenter);
    EXPECT_EQ(d.Status, skServerConnected);
    EXPECT_EQ(d.Font().Color, clBlack);
    EXPECT_FALSE(d.KeepConnectionOpen);
    EXPECT_EQ(d.ProgressForm, nullptr);
    // LanguageStrings is left out here because it starts with six lines. The pointers let the loop
    // read the dialog's own lists instead of copies.
    for (TStrings* l : {&d.MailText(), &d.Attachments(), &d.Headers(), &d.ListTo(), &d.Listcc(), &d.ListBcc()})
        EXPECT_EQ(l->Count(), 0);

    // The writer exists but has no effect: the version reads back as the built-in text.
    d.SetVersion("SkrivoDialog version 9");
    EXPECT_EQ(d.Version(), "SkrivoDialog version 1.2");
}

TEST(Dialog, OptionSetIsOneByteBitNForValueN)
{
    EXPECT_EQ(sizeof(TSkrivoDialogOptions), 1u);
    // The two options hold bits 1 and 3, so the byte is 2 + 8 = 10.
    EXPECT_EQ((TSkrivoDialogOptions{StatusBar, CancelButton}).Byte(), 0b1010);
    // 0xF5 is 1111 0101. The upper four bits belong to no option and are dropped, which leaves
    // 0101, the bits of StatusText and ByteCounter.
    const TSkrivoDialogOptions o = TSkrivoDialogOptions::FromByte(0xF5);
    EXPECT_EQ(o.Byte(), 0b0101);
    EXPECT_TRUE(o.Contains(StatusText));
    EXPECT_FALSE(o.Contains(StatusBar));
    EXPECT_TRUE(o.Contains(ByteCounter));
}

TEST(Dialog, ListWritersCopyAndNoListLeavesTheListAlone)
{
    using Reader = TStrings& (SkrivoDialog::*)();
    using Writer = void (SkrivoDialog::*)(const TStrings*);
    // Pairs each list's reader with its writer through member pointers, so one loop body holds all
    // seven lists to the same rule. A new list property needs only a new row.
    const struct {
        const char* name;
        Reader read;
        Writer write;
    } lists[] = {
        {"MailText", &SkrivoDialog::MailText, &SkrivoDialog::SetMailText},
        {"Attachments", &SkrivoDialog::Attachments, &SkrivoDialog::SetAttachments},
        {"Headers", &SkrivoDialog::Headers, &SkrivoDialog::SetHeaders},
        {"ListTo", &SkrivoDialog::ListTo, &SkrivoDialog::SetListTo},
        {"Listcc", &SkrivoDialog::Listcc, &SkrivoDialog::SetListcc},
        {"ListBcc", &SkrivoDialog::ListBcc, &SkrivoDialog::SetListBcc},
        {"LanguageStrings", &SkrivoDialog::LanguageStrings, &SkrivoDialog::SetLanguageStrings},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        // A new dialog for each row keeps one list's lines from hiding a writer that fills the
        // wrong list.
        SkrivoDialog d(nullptr);
        TStrings mine = StringList({"one", "two"});
        (d.*l.write)(&mine);
        // From here mine becomes "two", "three". The dialog must still read "one", "two", which it
        // would not if the writer had kept a pointer to the caller's list.
        mine.Add("three");
        mine.Delete(0);
        EXPECT_EQ(Of((d.*l.read)()), (std::vector<std::string>{"one", "two"}));
        (d.*l.write)(nullptr);
        // A null list means "no change", not "clear": the lines written before the null call are
        // still there.
        EXPECT_EQ(Of((d.*l.read)()), (std::vector<std::string>{"one", "two"}));
    }

    SkrivoDialog d(nullptr);
    TFont font;
    font.Name = "DejaVu Serif";
    // The font follows the same rule as the lists: the later change to the local variable must not
    // show in the dialog.
    d.SetFont(font);
    font.Name = "changed";
    EXPECT_EQ(d.Font().Name, "DejaVu Serif");
}

TEST(Dialog, ExecuteHandsItsSettingsToTheWindowAndTheMailComponent)
{
    StalledListener server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    // 65561 is 65536 + 25. This replaces the port that FillMessage has just set.
    dialog.SMTP_Port = 65561; // only the low 16 bits reach the mail component: 25
    dialog.Headers().Add("X-Mailer: test");
    dialog.Attachments().Add("/tmp/a.txt");
    dialog.ListTo().Add("carol@example.test|Carol");
    dialog.Listcc().Add("dave@example.test");
    dialog.ListBcc().Add("erin@example.test");
    dialog.KeepConnectionOpen = true;
    dialog.StatusBarColor = 0x00123456;
    dialog.StatusBarWidth = 150;
    dialog.StatusBarHeight = 12;
    int fed = 0;
    dialog.OnSkrivoFeedData = [&](TObject*, std::string&) { ++fed; };
    int setups = 0;
    dialog.OnSetupNextMessage = [&](TObject*) { ++setups; };
    // Six different texts, so that a line handed to the wrong label shows up below. The order is
    // fixed: connecting, connected, recipient, sending, attachment, cancel button.
    dialog.SetLanguageStrings(StringList({"L1", "L2", "L3", "L4", "L5", "L6"}));

    // Expectations inside a callback that is not called cannot fail, so the flag is checked after
    // ExecuteWith returns.
    bool ran = false;
    ExecuteWith(dialog, [&](Tskdlg& w) {
        ran = true;
        // Taken when Execute ran: a later change of the dialog's event is not seen.
        dialog.OnSetupNextMessage = nullptr;
        // An ASSERT inside the lambda leaves only the lambda. ExecuteWith still cancels the window
        // and the checks after it still run.
        ASSERT_TRUE(w.OnSetupNextMessage);
        w.OnSetupNextMessage(&w);
        EXPECT_EQ(setups, 1);

        ::Skrivo& mail = *w.Skrivo;
        EXPECT_EQ(mail.SMTP_Port(), 25);
        EXPECT_EQ(mail.SMTP_Server(), "127.0.0.1");
        EXPECT_EQ(mail.FROM_Name, "Ann Sender");
        EXPECT_EQ(mail.FROM_Address, "ann@example.test");
        EXPECT_EQ(mail.Subject, "progress");
        EXPECT_EQ(Of(mail.MailText()), Of(dialog.MailText()));
        EXPECT_EQ(Of(mail.Headers()), (std::vector<std::string>{"X-Mailer: test"}));
        EXPECT_EQ(Of(mail.Attachments()), (std::vector<std::string>{"/tmp/a.txt"}));
        EXPECT_EQ(Of(mail.Listcc()), (std::vector<std::string>{"dave@example.test"}));
        EXPECT_EQ(Of(mail.ListBcc()), (std::vector<std::string>{"erin@example.test"}));
        EXPECT_TRUE(mail.KeepConnectionOpen);
        ASSERT_TRUE(mail.OnFeedData);
        std::string chunk;
        // Calls the component's event by hand. A count of exactly one shows that it reaches the
        // dialog's handler and that no data was fed before this point.
        mail.OnFeedData(&mail, chunk);
        EXPECT_EQ(fed, 1);
        EXPECT_EQ(mail.TimeoutConnect, 30);
        EXPECT_EQ(mail.TimeoutArp, 20);

        EXPECT_EQ(w.ConnectingText, "L1");
        EXPECT_EQ(w.ConnectedText, "L2");
        EXPECT_EQ(w.RecipientText, "L3");
        EXPECT_EQ(w.SendingText, "L4");
        EXPECT_EQ(w.AttachmentText, "L5");
        EXPECT_EQ(w.cancel->text(), "L6");
        EXPECT_EQ(w.BarColor, 0x00123456u);
        EXPECT_EQ(w.Panel1->size(), QSize(150, 12));
        EXPECT_EQ(w.windowTitle(), "Sending");
        // The dialog's default TimeOut reaches the window's timer unchanged; QTimer counts in
        // milliseconds, so this is one minute.
        EXPECT_EQ(w.Timer->interval(), 60000);

        // ReloadSettings copies the dialog's current settings again.
        dialog.Subject = "next";
        dialog.KeepConnectionOpen = false;
        ASSERT_TRUE(w.ReloadSettings);
        w.ReloadSettings();
        // The reference was bound before the reload, so the new subject must arrive in the same
        // mail component, not in a new one.
        EXPECT_EQ(mail.Subject, "next");
        EXPECT_FALSE(mail.KeepConnectionOpen);
    });
    EXPECT_TRUE(ran);
    // The mail component clears its recipients on cancel; nothing flows back.
    EXPECT_EQ(Of(dialog.ListTo()), (std::vector<std::string>{"carol@example.test|Carol"}));
    // The pointer is set only while the window exists. ExecuteWith relies on this to find the
    // window and to notice that it has gone.
    EXPECT_EQ(dialog.ProgressForm, nullptr);
}

TEST(Dialog, TheMailSettingsBeyondTheOriginalOnesReachTheMailComponent)
{
    // The connect to this listener stays pending, so the window remains open and no reply changes
    // its state while the callback checks it.
    StalledListener server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    EXPECT_EQ(dialog.Tls.Mode, TTlsMode::None) << "plain text unless asked";
    EXPECT_EQ(dialog.Charset, "ISO-8859-1");
    EXPECT_EQ(dialog.ReplyTimeout, 600);
    EXPECT_FALSE(dialog.ExtendedGreeting);
    dialog.ExtendedGreeting = true;
    // Filled by position: mode, trust file, pin, skip flag. Reordering the members of the struct
    // would change what this line means.
    dialog.Tls = {TTlsMode::StartTls, "/tmp/trust.pem", "sha256/AAAA", true};
    dialog.Charset = "UTF-8";
    dialog.ReplyTimeout = 7;
    // A hex escape takes in every hex digit that follows it. Here the space and the "r" end the
    // escapes; a letter from a to f in their place would be swallowed.
    dialog.Caption = "Envoi \xC3\xA0 J\xC3\xB6rg"; // UTF-8
    ExecuteWith(dialog, [&](Tskdlg& w) {
        ::Skrivo& mail = *w.Skrivo;
        EXPECT_EQ(mail.Tls.Mode, TTlsMode::StartTls);
        EXPECT_EQ(mail.Tls.TrustFile, "/tmp/trust.pem");
        EXPECT_EQ(mail.Tls.Pin, "sha256/AAAA");
        EXPECT_TRUE(mail.Tls.SkipVerify);
        EXPECT_TRUE(mail.ExtendedGreeting);
        EXPECT_EQ(mail.Charset, "UTF-8");
        EXPECT_EQ(mail.ReplyTimeout, 7);

        // A message in UTF-8 shows its texts as UTF-8.
        EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Envoi \xC3\xA0 J\xC3\xB6rg"));
        // Calls the window's info handler directly instead of waiting for a server. The status is
        // the third language line, a space and the text passed in.
        w.SkrivoMailInfo(&mail, skRecipient, "j\xC3\xB6rg@example.test");
        EXPECT_EQ(w.Status->text(), QString::fromUtf8("Recipient # j\xC3\xB6rg@example.test"));

        // The next message may differ in both.
        dialog.Charset = "ISO-8859-1";
        dialog.ReplyTimeout = 0;
        w.ReloadSettings();
        EXPECT_EQ(mail.Charset, "ISO-8859-1");
        EXPECT_EQ(mail.ReplyTimeout, 0);
        // The same name as above, now with the single ISO-8859-1 byte F6 for the letter that UTF-8
        // writes as C3 B6. The label must come out the same, so decoding has to follow the
        // reloaded charset.
        w.SkrivoMailInfo(&mail, skRecipient, "j\xF6rg@example.test");
        EXPECT_EQ(w.Status->text(), QString::fromUtf8("Recipient # j\xC3\xB6rg@example.test"));
    });
}

TEST(Dialog, WritesToTheServerPropertyChooseAddressOrHostInTheMailComponent)
{
    StalledListener server;
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, server.port());
    // Replaces the numeric address from FillMessage with a name. A name lands in RemoteHost and
    // needs a lookup, while the test above finds a numeric address in SMTP_Server().
    dialog.SMTP_Server = "mail.example.test";
    // Nothing may leave the machine: the lookup is answered by a hosts file.
    ScopedHostsFile hosts("127.0.0.1 mail.example.test\n");
    std::vector<SkrivoInfo> infos;
    dialog.OnSkrivoInfo = [&](TObject*, SkrivoInfo info, const std::string&) { infos.push_back(info); };
    ExecuteWith(dialog, [&](Tskdlg& w) {
        EXPECT_EQ(w.Skrivo->RemoteHost, "mail.example.test");
        EXPECT_EQ(w.Status->text(), "Connecting to mail.example.test");
        // The lookup reports its progress while events are processed, so the callback has to pump
        // until both reports are in. Returning earlier would cancel the window first.
        EXPECT_TRUE(PumpUntil([&] { return infos.size() >= 2; }));
    });
    // Guards the two index reads below, since a timeout in the callback only records a failure.
    // Further reports may follow, so the count is a minimum.
    ASSERT_GE(infos.size(), 2u);
    EXPECT_EQ(infos[0], skResolvingAddress);
    EXPECT_EQ(infos[1], skAddressResolved);
}

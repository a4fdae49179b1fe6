// Faults the fuzz targets found in files that other work owns, reported and
// not mended here. While a flag is false the targets leave that one property
// unchecked and its regression test (regression_test.cpp) is skipped; the
// mend sets it to true.
#pragma once

namespace known_faults {

// mail/header_words.cpp: FoldHeaderLine breaks a line only after its first
// colon, so a line whose colon comes after SMTP's 998 characters goes out
// longer than that.
constexpr bool kFoldedLinesWithinLimit = false;

// mail/header_words.cpp: the break FoldHeaderLine makes at the hard limit
// can leave a continuation line of blanks only (a Subject of 988 or 989
// characters without blanks, with the two blanks the header line gets),
// which some readers take for the end of the header block.
constexpr bool kFoldNeverLeavesBlankLine = false;

// mail/smtp_session.cpp: a positive line from the server while a kept-open
// connection is idle is taken as the acceptance of a message: another
// skMessageAccepted, for a message that was never sent.
constexpr bool kIdleLineIsNoAcceptance = false;

// mail/attachment_writers.cpp: the text writer cuts long lines into pieces
// of 998 without counting the dot that transparency puts before a piece
// beginning with ".", so such a piece is 999 characters on the wire.
constexpr bool kTextPiecesCountTheDot = false;

} // namespace known_faults

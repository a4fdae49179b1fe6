#pragma once

// The main window's notice: what the program is and how a client reaches it.
extern const char* const kNoticeText;

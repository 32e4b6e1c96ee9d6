// The progress window the update shows while it works (title, bar and status line, built from the
// interface description "main" in the program's folder), and the event pump the update calls
// between blocks. None of these returns a status or raises an alert: the update goes on whatever
// the window shows.
#pragma once

#include "platform/maclib.h"

// The progress window; set by create_progress_window and kept after closing.
extern WindowRef fhwnd;

// Control IDs of the progress window's bar and status line.
using host::kProgressBarControl;
using host::kStatusTextControl;

// Opens the window "MainWindow" of "main.ui" in app_path, titled app_title, in front of all others.
void create_progress_window();
// Sets the bar to `percent` (cut to 16 bits) and the status line to `text`, and redraws both now.
void update_progress_window(int percent, const char* text);
void close_progress_window();
// While `offered`, the window shows a Cancel button (the terminal takes the answer "c"); using it
// asks the program to stop (host::request_interrupt).
void offer_progress_cancel(bool offered);
// When not empty, the status line names what the update is for, before its text:
// "<label>: <text>" (UTF-8 is not needed: Mac Roman, as the text). Cut to fit.
void set_progress_label(const char* label);
// Takes at most one pending event, waiting at most one tick (1/60 s), and discards it.
void check_os_messages();

// Forgets any window, as at start-up (tests).
void ResetProgressWindow();

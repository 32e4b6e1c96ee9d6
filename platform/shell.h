// What the application shell shares with the layers below it: the application's folder, its
// title and the firmware file's name, the one-line error alert, and the settings file that names
// the firmware file and the title. The shell (app/) sets the folder and the title at start-up;
// device discovery and the update read the settings and show the errors.
#pragma once

#include <cstddef>

constexpr std::size_t kTextBufferSize = 256;

// The program's own title: app_title's value at start, and the name of the first settings file.
constexpr const char kProgramTitle[] = "KLT50 Programmer";

// The folder that holds the program, followed by "/"; empty until the shell has set it.
extern char app_path[kTextBufferSize];
// "KLT50 Programmer" at start; replaced by the settings file's title during discovery and again
// during the update. Every alert caption, settings file name and window title takes its value at
// the moment of use.
extern char app_title[kTextBufferSize];
// app_path followed by the settings file's binfile value.
extern char bin_filename[kTextBufferSize];
// When not empty, the firmware file to use in place of the settings' binfile (--image): the
// settings are still read, for the title.
extern char image_override[kTextBufferSize];

// Shows a caution alert with a single OK button, `title` as its caption and `message` as its text
// (MessageBox with flags 0x30), and returns when it has been dismissed.
void show_error(const char* title, const char* message);

// The default title, when the settings file has none.
constexpr const char* kDefaultTitle = "Vexa Firmware Update";

// Forms the settings file's path, app_path + `title` + ".ini", in `path`. Returns false, leaving
// `path` empty, when it does not fit: a path cut short could name another file.
bool settings_path_for(const char* title, char (&path)[kTextBufferSize]);

// Reads the settings file `path` (empty: its path did not fit, and nothing is read): its binfile
// value, then its title into app_title (the default title when there is none), and sets
// bin_filename to app_path followed by the binfile value (to image_override when that is set).
// Returns false, with bin_filename empty, when that does not fit: no file must open under a cut
// name. Raises no alert; a settings file that is missing is reported on standard error.
bool read_settings_file(const char* path);

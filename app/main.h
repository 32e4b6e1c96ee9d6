// The application shell: the run of the program and the one-line error alert.
#pragma once

constexpr int kTextBufferSize = 256;

extern char app_path[kTextBufferSize];
extern char app_title[kTextBufferSize];
extern char bin_filename[kTextBufferSize];

bool RunApplication();
void show_error(const char* title, const char* message);

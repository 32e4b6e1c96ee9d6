#!/usr/bin/env bash
# Makes an application folder as a vendor ships it: the program, its window description, the
# settings file and a firmware file packed by the image tool from two generated plain images.
# Usage: make_app_folder.sh PROGRAM UI_FILE IMAGE_TOOL FOLDER
# Leaves FOLDER/plain-other.bin and FOLDER/plain-hw2.bin beside them (the plain images).
set -euo pipefail
program=$1 ui=$2 image_tool=$3 folder=$4

rm -rf "$folder"
mkdir -p "$folder"
cp "$program" "$folder/"
cp "$ui" "$folder/main.ui"

# Full-length plain images (24832 bytes = 97 blocks of 256), different for the two hardware kinds.
head -c 24832 /dev/urandom >"$folder/plain-other.bin"
head -c 24832 /dev/urandom >"$folder/plain-hw2.bin"
"$image_tool" pack --other "$folder/plain-other.bin" --hw2 "$folder/plain-hw2.bin" \
  "$folder/klt50-firmware.bin"

# Discovery reads the file named after the program's title and takes its title; the update then
# reads the file named after that title. Keeping the title makes both one file.
printf '[KLT50]\r\nbinfile=klt50-firmware.bin\r\ntitle=KLT50 Programmer\r\n' \
  >"$folder/KLT50 Programmer.ini"

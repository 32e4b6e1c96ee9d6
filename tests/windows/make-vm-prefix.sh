#!/usr/bin/env bash
# make-vm-prefix.sh SRC DST - copies a wine prefix for the qemu guest, replacing every file that is
# a byte-identical copy of one in wine's own folder of Windows libraries by a link to it: the guest
# sees the host's root, where the links lead, and the copy shrinks from about 700 MB to about 15 MB
# (removing the copies instead breaks wine: kernel32.dll is then not found).
set -euo pipefail
src=$1 dst=$2
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
rm -rf "$dst"
cp -a "$src" "$dst"
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  if [ -f "$wine_dlls/$name" ] && cmp -s "$file" "$wine_dlls/$name"; then
    ln -sf "$wine_dlls/$name" "$file"
  fi
done < <(find "$dst/drive_c" -type f -size +16k -print0)

#!/usr/bin/env bash
# run-in-vm.sh - runs a driver script against a real kernel ALSA sequencer in a throw-away VM.
#
# usage: run-in-vm.sh [options] DRIVER [ARGS...]
#   DRIVER is a busybox sh script. The guest boots a Debian kernel under qemu, loads snd-seq,
#   snd-seq-dummy ("Midi Through", client 14) and snd-virmidi (four "Virtual Raw MIDI" clients),
#   then runs `sh DRIVER ARGS` as root in /root; the driver may start several processes. The
#   script exits with the driver's status; 124 = the VM timed out, 125 = the VM (or this script)
#   failed before the driver reported a status.
# options:
#   -f SRC[:DST]   copy host file or folder SRC into the guest (DST defaults to SRC; a relative DST
#                  is under /root); every ELF program found in it brings its `ldd` libraries along.
#                  Repeatable.
#   -e NAME=VALUE  set an environment variable for the driver; repeatable
#   -o 'MOD ARGS'  module parameters, e.g. -o 'snd-seq-dummy ports=2'; repeatable
#   -t SECONDS     the VM's wall-clock limit (default 300)
#   -m MEGABYTES   guest memory (default 512; the initramfs, libraries included, lives in it)
#   -s CPUS        guest CPUs (default 1)
#   -u             a virtual USB bus too: dummy_hcd (its host and device controllers, "dummy_udc.N"),
#                  libcomposite and usb_f_midi (USB MIDI gadgets, made through configfs, which is
#                  mounted at /sys/kernel/config; guest/gadget.sh makes them) and, on the host side
#                  of the bus, the USB MIDI class driver snd-usb-audio. -o 'dummy_hcd num=2' gives
#                  two device controllers.
#   -i SHIFT       the guest's clock counts the instructions it runs, 2^SHIFT ns each (qemu -icount
#                  shift=SHIFT,sleep=off; software emulation): what the guest measures no longer
#                  moves with the host's load and repeats from run to run, and time in which the
#                  guest only waits passes at once
#   -I SHIFT       the same, but time in which the guest only waits passes as on the host's clock
#                  (qemu -icount shift=SHIFT,sleep=on): a guest that waits for the host's files
#                  (-H) does not see its timers run out meanwhile
#   -v             show the guest kernel's messages
#   -H             host-root mode: the host's whole root is shared read-only (9p) and the driver
#                  runs chrooted into it, with /dev, /proc, /sys (configfs too, with -u), a tmpfs
#                  /tmp, /run and /dev/shm mounted and HOME=/tmp/home: every program installed on
#                  the host (wine, PipeWire included) is there, and -f is not needed. The driver is
#                  /tmp/alsa-vm-driver.sh; its arguments are passed on.
#   -w DIR         (-H) a host folder under /tmp to keep visible, read-only, at its own path (may
#                  be given more than once)
#   -p DIR         (-H) a wine prefix copied into the guest's tmpfs; WINEPREFIX names the copy
# The last line on stderr gives the times: "alsa-vm: boot B s, driver D s" (boot: qemu start to
# the driver's start, kernel and module loading included; driver: its run).
# environment: ALSA_VM_CACHE (default <repo>/build/alsa-vm-cache) holds the unpacked kernel, the
#   base initramfs and the library layers; ALSA_VM_APPEND adds kernel command-line arguments.
# host tools: qemu-system-x86_64, busybox (static), kmod, xz, binutils, apt-get (only to fetch
#   the linux-image .deb on first use; it is unpacked into the cache, never installed).
set -euo pipefail

die() {
  echo "alsa-vm: $*" >&2
  exit 125
}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE=${ALSA_VM_CACHE:-$HERE/../../build/alsa-vm-cache}
MODULES="snd-seq-dummy snd-virmidi snd-seq-midi snd-hrtimer"
USB_MODULES="configfs libcomposite usb_f_midi dummy_hcd snd-usb-audio"
# What of the kernel package the cache unpacks (~50 MB of ~400 MB): the kernel image, modules.*,
# the sound modules and what the USB MIDI gadget and class driver need (USB core and gadget
# drivers, configfs, the media controller that snd-usb-audio links to). A cache unpacked with
# another list is unpacked again.
KERNEL_PARTS=('./boot/vmlinuz-*' './lib/modules/*/modules.*' './lib/modules/*/kernel/sound/*'
  './lib/modules/*/kernel/drivers/usb/*' './lib/modules/*/kernel/fs/configfs/*'
  './lib/modules/*/kernel/fs/9p/*' './lib/modules/*/kernel/fs/netfs/*'
  './lib/modules/*/kernel/fs/fscache/*' './lib/modules/*/kernel/net/9p/*'
  './lib/modules/*/kernel/drivers/virtio/*'
  './lib/modules/*/kernel/drivers/media/mc/*')
LIB_LAYERS_KEPT=4 BASES_KEPT=4
TIMEOUT=300 MEMORY=512 CPUS=1 VERBOSE=0 ICOUNT_SHIFT= ICOUNT_SLEEP=off FILES=() MODOPTS=() ENVS=()
HOSTROOT=0 WORKDIR= PREFIX=
while getopts "f:e:o:t:m:s:i:I:uvHw:p:h" opt; do
  case $opt in
    f) FILES+=("$OPTARG") ;;
    e) ENVS+=("$OPTARG") ;;
    o) MODOPTS+=("$OPTARG") ;;
    t) TIMEOUT=$OPTARG ;;
    m) MEMORY=$OPTARG ;;
    s) CPUS=$OPTARG ;;
    u) MODULES="$MODULES $USB_MODULES" ;;
    i) ICOUNT_SHIFT=$OPTARG ICOUNT_SLEEP=off ;;
    I) ICOUNT_SHIFT=$OPTARG ICOUNT_SLEEP=on ;;
    v) VERBOSE=1 ;;
    H) HOSTROOT=1 ;;
    w) WORKDIR+="$OPTARG"$'\n' ;;
    p) PREFIX=$OPTARG ;;
    *)
      sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"
      exit 2
      ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || die "usage: $0 [options] DRIVER [ARGS...]"
DRIVER=$1
shift
[ -f "$DRIVER" ] || die "no driver script: $DRIVER"
# The 9p modules that mount the host's root come first.
[ $HOSTROOT = 1 ] && MODULES="virtio_pci 9pnet_virtio 9p $MODULES"
for t in qemu-system-x86_64 busybox depmod modprobe xz gzip readelf dpkg-deb apt-get; do
  command -v $t >/dev/null || die "missing host tool: $t (scripts/setup installs it)"
done
BUSYBOX=$(command -v busybox)
readelf -l "$BUSYBOX" 2>/dev/null | grep -q 'INTERP' &&
  die "busybox must be static (scripts/setup installs busybox-static)"

# ---- kernel: Debian linux-image .deb, unpacked (not installed) into the cache -----------------
mkdir -p "$CACHE"
CACHE=$(cd "$CACHE" && pwd)
PARTS_STAMP=$CACHE/kernel/.unpacked-parts
if ! ls "$CACHE"/kernel/boot/vmlinuz-* >/dev/null 2>&1 ||
  [ "$(cat "$PARTS_STAMP" 2>/dev/null)" != "${KERNEL_PARTS[*]}" ]; then
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}')
  [ -n "$pkg" ] || die "cannot resolve linux-image-amd64 (run apt-get update)"
  if [ -d "$CACHE/kernel" ]; then
    echo "alsa-vm: the cached kernel lacks modules the guest needs: fetching $pkg again" >&2
  else
    echo "alsa-vm: fetching $pkg (first run only)" >&2
  fi
  tmp=$(mktemp -d "$CACHE/dl.XXXXXX")
  (cd "$tmp" && apt-get download "$pkg" >/dev/null 2>&1) || die "apt-get download $pkg failed"
  mkdir "$tmp/root"
  dpkg-deb --fsys-tarfile "$tmp"/*.deb | tar -x -C "$tmp/root" --wildcards "${KERNEL_PARTS[@]}" ||
    die "unpacking $pkg failed"
  echo "${KERNEL_PARTS[*]}" >"$tmp/root/.unpacked-parts"
  rm -f "$tmp"/*.deb
  # Another run may have put a complete kernel in place meanwhile; an older one is swapped out
  # (a run still reading it keeps the files it opened).
  if [ "$(cat "$PARTS_STAMP" 2>/dev/null)" != "${KERNEL_PARTS[*]}" ]; then
    if [ -d "$CACHE/kernel" ]; then mv -T "$CACHE/kernel" "$tmp/old" 2>/dev/null || true; fi
    mv -T "$tmp/root" "$CACHE/kernel" 2>/dev/null || true
  fi
  rm -rf "$tmp"
fi
VMLINUZ=$(ls "$CACHE"/kernel/boot/vmlinuz-* | sort -V | tail -1)
KVER=${VMLINUZ##*/vmlinuz-}
KMOD=$CACHE/kernel/lib/modules/$KVER
[ -f "$KMOD/modules.dep" ] || depmod -b "$CACHE/kernel" "$KVER"

# Booting the uncompressed ELF vmlinux through its PVH entry skips the ~5 s XZ decompression
# that a bzImage needs under TCG. The bzImage stays the fallback.
KERNEL=$VMLINUZ
VMLINUX=$CACHE/vmlinux-$KVER
if [ ! -s "$VMLINUX" ]; then
  off=$(grep -abo $'\xfd7zXZ\x00' "$VMLINUZ" | head -1 | cut -d: -f1 || true)
  [ -n "$off" ] && tail -c +$((off + 1)) "$VMLINUZ" | xz -dc >"$VMLINUX.$$" 2>/dev/null || true
  # the PVH entry point is ELF note 0x12 (XEN_ELFNOTE_PHYS32_ENTRY)
  if readelf -n "$VMLINUX.$$" 2>/dev/null | grep -q 'Unknown note type: (0x00000012)'; then
    mv "$VMLINUX.$$" "$VMLINUX"
  else
    rm -f "$VMLINUX.$$"
  fi
fi
[ -s "$VMLINUX" ] && KERNEL=$VMLINUX

# ---- base initramfs: busybox, sound modules, alsa-lib configuration, /init (cached) -----------
MODLIST=$(for m in $MODULES; do modprobe -d "$CACHE/kernel" -S "$KVER" --show-depends "$m"; done |
  awk '$1 == "insmod" && !seen[$2]++ { print $2 }')
KEY=$( (sed -n '/^#==INIT/,/^#==END/p' "$0"; echo "$KVER $MODLIST"; cksum <"$BUSYBOX") |
  md5sum | cut -c1-12)
BASE=$CACHE/base-$KEY.cpio.gz
if [ ! -s "$BASE" ]; then
  r=$(mktemp -d "$CACHE/base.XXXXXX")
  mkdir -p "$r"/{bin,dev,proc,sys,tmp,root,etc,lib/modules,usr/share/alsa}
  cp "$BUSYBOX" "$r/bin/busybox"
  for a in $("$BUSYBOX" --list); do [ "$a" = busybox ] || ln -s busybox "$r/bin/$a"; done
  ln -s bin "$r/sbin"
  for f in $MODLIST; do
    n=$(basename "$f")
    case $f in
      *.ko.xz) xz -dc "$f" >"$r/lib/modules/${n%.xz}" && n=${n%.xz} ;;
      *.ko.zst)
        command -v zstd >/dev/null || die "missing host tool: zstd (scripts/setup installs it)"
        zstd -qdc "$f" >"$r/lib/modules/${n%.zst}" && n=${n%.zst}
        ;;
      *.ko.gz) gzip -dc "$f" >"$r/lib/modules/${n%.gz}" && n=${n%.gz} ;;
      *) cp "$f" "$r/lib/modules/$n" ;;
    esac
    echo "$n" >>"$r/etc/modules.order"
  done
  # alsa-lib comes from the host (through ldd), so its configuration must too
  if [ -f /usr/share/alsa/alsa.conf ]; then
    cp /usr/share/alsa/alsa.conf "$r/usr/share/alsa/"
    for d in cards pcm ctl; do
      [ -d /usr/share/alsa/$d ] && cp -r /usr/share/alsa/$d "$r/usr/share/alsa/"
    done
  fi
  sed -n '/^#==INIT/,/^#==END/{/^#==/d;p}' "$0" >"$r/init"
  chmod 755 "$r/init"
  (cd "$r" && find . | sort | "$BUSYBOX" cpio -o -H newc -R 0:0 2>/dev/null | gzip -1) >"$r.cpio.gz"
  mv "$r.cpio.gz" "$BASE"
  rm -rf "$r"
fi
# Opened now, so that another run that prunes the cache cannot take it away before it is used.
exec {base_fd}<"$BASE"
touch "$BASE"
# keep the newest few (with and without the USB modules, other kernels)
ls -t "$CACHE"/base-*.cpio.gz | tail -n +$((BASES_KEPT + 1)) | xargs -r rm -f

WORK=$(mktemp -d "${TMPDIR:-/tmp}/alsa-vm-run.XXXXXX")
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

# ---- library layer: the ldd libraries of every program copied in (cached) --------------------
# Kept as an uncompressed archive: the kernel copies it faster than it could inflate it under
# TCG, and a Qt program's libraries (~80 MB) would take seconds to compress on every run.
is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; }
: >"$WORK/programs"
for entry in "${FILES[@]+"${FILES[@]}"}"; do
  src=${entry%%:*}
  [ -e "$src" ] || die "no such file: $src"
  find -L "$src" -type f -perm -u+x | while IFS= read -r f; do
    if is_elf "$f"; then echo "$f" >>"$WORK/programs"; fi
  done
done
LIBS=$(while IFS= read -r p; do ldd "$p" 2>/dev/null | grep -o '/[^ ]*' || true; done \
  <"$WORK/programs" | sort -u)
LAYER=
if [ -n "$LIBS" ]; then
  LKEY=$(for l in $LIBS; do echo "$l $(stat -Lc '%s %Y' "$l")"; done | md5sum | cut -c1-12)
  LAYER=$CACHE/libs-$LKEY.cpio
  if [ ! -s "$LAYER" ]; then
    l=$(mktemp -d "$CACHE/libs.XXXXXX")
    for lib in $LIBS; do
      mkdir -p "$l$(dirname "$lib")"
      cp -L "$lib" "$l$lib"
    done
    (cd "$l" && find . | sort | "$BUSYBOX" cpio -o -H newc -R 0:0 2>/dev/null) >"$l.cpio"
    mv "$l.cpio" "$LAYER"
    rm -rf "$l"
    # keep the newest few layers
    ls -t "$CACHE"/libs-*.cpio | tail -n +$((LIB_LAYERS_KEPT + 1)) | xargs -r rm -f
  fi
  touch "$LAYER"
fi

# ---- per-run archive: the driver, the files, the command line ----------------------------------
R=$WORK/root
mkdir -p "$R/root" "$R/etc"
addfile() {
  mkdir -p "$R$(dirname "$2")"
  cp -RL "$1" "$R$2"
}
for entry in "${FILES[@]+"${FILES[@]}"}"; do
  src=${entry%%:*} dst=${entry#*:}
  [ "$dst" = "$entry" ] && dst=$src
  case $dst in /*) ;; *) dst=/root/$dst ;; esac
  addfile "$src" "$dst"
done
cp "$DRIVER" "$R/etc/alsa-vm-driver.sh"
DRIVER_IN_GUEST=/etc/alsa-vm-driver.sh
if [ $HOSTROOT = 1 ]; then
  DRIVER_IN_GUEST=/tmp/alsa-vm-driver.sh
  printf '%s' "${WORKDIR:-}" >"$R/etc/hostroot"
  echo "${PREFIX:-}" >"$R/etc/prefix"
fi
q() { printf "'%s' " "$(printf %s "$1" | sed "s/'/'\\\\''/g")"; }
{ for o in "${MODOPTS[@]+"${MODOPTS[@]}"}"; do echo "$o"; done; } >"$R/etc/modopts"
{
  for e in "${ENVS[@]+"${ENVS[@]}"}"; do echo "export $(q "$e")"; done
  printf 'sh %s ' "$DRIVER_IN_GUEST"
  for a in "$@"; do q "$a"; done
  echo
} >"$R/etc/alsa-vm.cmd"
(cd "$R" && find . | sort | "$BUSYBOX" cpio -o -H newc -R 0:0 2>/dev/null) >"$WORK/run.cpio"
# The kernel unpacks concatenated archives one after another, compressed or not; an uncompressed
# one must start at a multiple of 4 bytes (zeros between archives are skipped).
pad4() { head -c $(((4 - $(stat -Lc %s "$1") % 4) % 4)) /dev/zero; }
{ cat "/dev/fd/$base_fd"; pad4 "/dev/fd/$base_fd"; } >"$WORK/initrd"
cat ${LAYER:+"$LAYER"} "$WORK/run.cpio" >>"$WORK/initrd"

# ---- boot ----------------------------------------------------------------------------------------
# Software emulation: these machines' /dev/kvm (kvm_pvm, nested, no VMX/SVM) only runs
# PVM-patched guest kernels; a stock kernel hangs there. Real KVM is used where it exists, unless
# the guest's clock is to count instructions (-i), which only software emulation can do.
ACCEL=tcg CPU=() CLOCK=()
if [ -n "$ICOUNT_SHIFT" ]; then
  CLOCK=(-icount "shift=$ICOUNT_SHIFT,sleep=$ICOUNT_SLEEP")
elif [ -w /dev/kvm ] && { [ -d /sys/module/kvm_intel ] || [ -d /sys/module/kvm_amd ]; }; then
  ACCEL=kvm CPU=(-cpu host)
fi
APPEND="console=ttyS0 panic=-1 rdinit=/init ${ALSA_VM_APPEND:-}"
[ $VERBOSE = 1 ] || APPEND="$APPEND quiet"
# The guest prints "@@ALSA-VM-START" when the driver starts and "@@ALSA-VM-EXIT=<status>" as its
# last line; the loop notes both and strips them and the CRs (bash `read` does not block-buffer a
# pipe, so output streams live).
start=$EPOCHREALTIME
set +e
SHARE=()
[ $HOSTROOT = 1 ] &&
  SHARE=(-virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap)
timeout -k 5 "$TIMEOUT" qemu-system-x86_64 -accel "$ACCEL" "${CPU[@]+"${CPU[@]}"}" \
  "${CLOCK[@]+"${CLOCK[@]}"}" "${SHARE[@]+"${SHARE[@]}"}" -smp "$CPUS" \
  -m "$MEMORY" -M pc -nodefaults -no-user-config -display none -serial stdio -no-reboot \
  -kernel "$KERNEL" -initrd "$WORK/initrd" -append "$APPEND" </dev/null 2>&1 |
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    if [[ $line =~ @@ALSA-VM-EXIT=([0-9]+) ]]; then
      echo "${BASH_REMATCH[1]} $EPOCHREALTIME" >"$WORK/status"
    elif [[ $line == *@@ALSA-VM-START* ]]; then
      echo "$EPOCHREALTIME" >"$WORK/started"
    elif ! [[ $line =~ ^\[\ *[0-9.]+\]\ reboot:\ (Power\ down|Restarting\ system)$ ]]; then
      printf '%s\n' "$line"
    fi
  done
qrc=${PIPESTATUS[0]}
set -e
[ "$qrc" = 124 ] && {
  echo "alsa-vm: VM timed out after ${TIMEOUT}s" >&2
  exit 124
}
[ -s "$WORK/status" ] || die "VM ended without reporting a status (qemu rc=$qrc)"
read -r status ended <"$WORK/status"
started=$(cat "$WORK/started" 2>/dev/null || echo "$start")
awk -v a="$start" -v b="$started" -v c="$ended" \
  'BEGIN { printf "alsa-vm: boot %.2f s, driver %.2f s\n", b - a, c - b }' >&2
exit "$status"

# ---- guest /init (busybox sh); copied verbatim into the initramfs ------------------------------
#==INIT
#!/bin/sh
export PATH=/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
for m in $(cat /etc/modules.order); do
  insmod /lib/modules/$m $(sed -n "s/^${m%.ko} //p" /etc/modopts 2>/dev/null) || echo "alsa-vm: insmod $m failed"
done
[ -c /dev/snd/seq ] || echo "alsa-vm: /dev/snd/seq missing"
if grep -q configfs /proc/filesystems; then
  mount -t configfs none /sys/kernel/config || echo "alsa-vm: mounting configfs failed"
fi
cd /root
rc=125
if [ -f /etc/hostroot ]; then
  # Host-root mode: the host's root, read-only, with a tmpfs /tmp (the work folder bound back in)
  # and the system folders, chrooted into.
  H=/host P=$(cat /etc/prefix)
  mkdir -p $H /orig
  if mount -t 9p -o trans=virtio,version=9p2000.L,cache=loose,msize=262144,ro hostroot $H; then
    n=0
    while IFS= read -r d; do
      [ -n "$d" ] && mkdir -p /orig/$n && mount --bind "$H$d" /orig/$n
      n=$((n + 1))
    done </etc/hostroot
    mount -t tmpfs -o size=75% tmpfs $H/tmp
    n=0
    while IFS= read -r d; do
      [ -n "$d" ] && mkdir -p "$H$d" && mount --bind /orig/$n "$H$d"
      n=$((n + 1))
    done </etc/hostroot
    mount -t devtmpfs devtmpfs $H/dev && mkdir -p $H/dev/shm && mount -t tmpfs tmpfs $H/dev/shm
    mount -t proc proc $H/proc && mount -t sysfs sysfs $H/sys
    mount -t tmpfs -o mode=755 tmpfs $H/run
    if grep -q configfs /proc/filesystems; then
      mount -t configfs none $H/sys/kernel/config || echo "alsa-vm: mounting configfs failed"
    fi
    mkdir -p $H/tmp/home
    cp /etc/alsa-vm-driver.sh $H/tmp/alsa-vm-driver.sh
    {
      echo "export HOME=/tmp/home PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
      if [ -n "$P" ]; then
        (cd / && cp -a "$H$P" $H/tmp/wineprefix) || echo "alsa-vm: copying the prefix failed" >&2
        echo "export WINEPREFIX=/tmp/wineprefix"
      fi
      cat /etc/alsa-vm.cmd
    } >$H/tmp/alsa-vm.cmd
    echo "@@ALSA-VM-START"
    chroot $H /bin/sh /tmp/alsa-vm.cmd
    rc=$?
  else
    echo "alsa-vm: mounting the host's root over 9p failed"
  fi
else
  echo "@@ALSA-VM-START"
  sh /etc/alsa-vm.cmd
  rc=$?
fi
# let the UART drain before the hard power-off so no output is lost
stty -F /dev/ttyS0 $(stty -F /dev/ttyS0 -g) 2>/dev/null
echo "@@ALSA-VM-EXIT=$rc"
stty -F /dev/ttyS0 $(stty -F /dev/ttyS0 -g) 2>/dev/null
reboot -f
#==END

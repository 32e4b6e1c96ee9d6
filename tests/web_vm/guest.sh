# The web page and the bare benchmark page in headless Chromium with real Web MIDI, against a USB
# MIDI device, in the qemu guest that shares the host's root (tests/alsa_vm/run-in-vm.sh -H -u;
# the shell is the host's, chrooted into it). The device is a USB gadget on the virtual bus
# (tests/alsa_vm/guest/gadget.sh) played by klt50-emulator --rawmidi on its device side; the
# browser reaches it as "KLT50 MIDI 1" through the kernel's sequencer and USB MIDI class driver.
# Arguments: REPO WORK UDEV [PART...]   (the parts: see guest-run.js)
#   WORK   the host's folder of the run (firmware, frames, the Linux application folder)
#   UDEV   systemd-udevd and the sound card rules, unpacked from the udev package
# Prints what guest-run.js prints, and ends with its status.
set -u
repo=$1 work=$2 udev=$3
shift 3
log() { echo "web-vm: [uptime $(cut -d' ' -f1 /proc/uptime) s] $*"; }

# What udevd, the gadget and the page's server need beside what the guest's chroot has.
busybox ip link set lo up || { log "cannot bring the loopback interface up"; exit 125; }
mount -t tmpfs -o mode=755 tmpfs /run
# run-in-vm.sh -u mounts configfs in the chroot; mounted here only where it has not.
grep -q ' /sys/kernel/config configfs ' /proc/mounts ||
  mount -t configfs none /sys/kernel/config || { log "no configfs"; exit 125; }
export KLT50_GADGET_DEVICE_ID=KLT50dev0

# Chromium lists a card's MIDI ports only once udev has marked the card SOUND_INITIALIZED: udevd
# runs, with the sound card rules. The gadget's device side is a card of its own, whose raw MIDI
# the emulator holds open; Chromium cannot subscribe to such a port and then numbers the ports
# after it wrongly (a crash at the next unplug): a rule leaves that card unmarked, and the guest
# driver takes its sequencer client away (guest-run.js), as a user's machine has no such card.
mkdir -p /run/udev/rules.d
cp "$udev"/rules.d/*.rules /run/udev/rules.d/
echo "SUBSYSTEM==\"sound\", KERNEL==\"card*\", ATTR{id}==\"$KLT50_GADGET_DEVICE_ID\", ENV{SOUND_INITIALIZED}=\"\"" \
  >/run/udev/rules.d/79-klt50-device-side.rules
# udevadm acts in a chroot only when told to.
export SYSTEMD_IGNORE_CHROOT=1 KLT50_UDEVADM="$udev/udevadm"
"$udev/systemd-udevd" --daemon 2>/tmp/udevd.log || { log "udevd did not start"; exit 125; }
"$udev/udevadm" trigger --type=devices --action=add
"$udev/udevadm" settle --timeout=30
log "udevd running"

# A page loads in up to half a minute here.
export KLT50_WEB_STEP_TIMEOUT_MS=120000
cd /tmp
node "$repo/tests/web_vm/guest-run.js" "$work" "$@" 2>/tmp/guest-stderr.log
status=$?
if [ "$status" != 0 ]; then
  echo "--- the browser's and the emulators' standard error (the end)"
  tail -n 60 /tmp/guest-stderr.log
fi
exit "$status"

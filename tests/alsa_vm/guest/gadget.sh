#!/bin/sh
# gadget.sh - a USB MIDI device made with the kernel's USB gadget, through configfs (busybox sh, in
# a guest booted with run-in-vm.sh -u).
#   gadget.sh make   NAME PRODUCT MIDI_ID SERIAL   the gadget NAME: one configuration with a USB MIDI
#                                                  function (one port in, one out)
#   gadget.sh bind   NAME UDC                      plug it in on device controller UDC (dummy_udc.N)
#   gadget.sh unbind NAME                          unplug it: a real USB disconnect
#   gadget.sh remove NAME                          unplug it if need be, and take it apart
# Plugged in, the host side of the bus shows an ALSA card with a sequencer client named PRODUCT
# and its port "PRODUCT MIDI 1" (snd-usb-audio); the device side is the raw MIDI device of the
# gadget's own card, hw:MIDI_ID,0, which also shows as the sequencer client "f_midi".
set -e
CONFIGFS=/sys/kernel/config/usb_gadget
VENDOR_ID=0x1209  # pid.codes: the id for tests
PRODUCT_ID=0x0001
DEVICE_RELEASE=0x0100
USB_VERSION=0x0200
LANGUAGE=0x409 # US English
MAX_POWER_MA=100
FUNCTION=midi.usb0
CONFIG=c.1

usage() {
  sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0" >&2
  exit 2
}

[ $# -ge 2 ] || usage
command=$1 name=$2
gadget=$CONFIGFS/$name
case $command in
  make)
    [ $# = 5 ] || usage
    product=$3 midi_id=$4 serial=$5
    mkdir "$gadget"
    echo $VENDOR_ID >"$gadget/idVendor"
    echo $PRODUCT_ID >"$gadget/idProduct"
    echo $DEVICE_RELEASE >"$gadget/bcdDevice"
    echo $USB_VERSION >"$gadget/bcdUSB"
    mkdir "$gadget/strings/$LANGUAGE"
    echo "KLT" >"$gadget/strings/$LANGUAGE/manufacturer"
    echo "$product" >"$gadget/strings/$LANGUAGE/product"
    echo "$serial" >"$gadget/strings/$LANGUAGE/serialnumber"
    mkdir "$gadget/configs/$CONFIG" "$gadget/configs/$CONFIG/strings/$LANGUAGE"
    echo "MIDI" >"$gadget/configs/$CONFIG/strings/$LANGUAGE/configuration"
    echo $MAX_POWER_MA >"$gadget/configs/$CONFIG/MaxPower"
    mkdir "$gadget/functions/$FUNCTION"
    echo "$midi_id" >"$gadget/functions/$FUNCTION/id"
    echo 1 >"$gadget/functions/$FUNCTION/in_ports"
    echo 1 >"$gadget/functions/$FUNCTION/out_ports"
    ln -s "$gadget/functions/$FUNCTION" "$gadget/configs/$CONFIG/"
    ;;
  bind)
    [ $# = 3 ] || usage
    echo "$3" >"$gadget/UDC"
    ;;
  unbind) echo "" >"$gadget/UDC" ;;
  remove)
    [ -z "$(cat "$gadget/UDC")" ] || echo "" >"$gadget/UDC"
    rm "$gadget/configs/$CONFIG/$FUNCTION"
    rmdir "$gadget/configs/$CONFIG/strings/$LANGUAGE" "$gadget/configs/$CONFIG"
    rmdir "$gadget/functions/$FUNCTION" "$gadget/strings/$LANGUAGE" "$gadget"
    ;;
  *) usage ;;
esac

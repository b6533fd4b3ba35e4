#!/usr/bin/env bash
# Gives the seated user what the drive features need, once, as root:
#  - a polkit action for the disk helper kavra-ata, so the drive password lock can send its few ATA commands to a
#    disk behind a JMicron bridge (the helper alone touches the disk, after asking for an administrator password);
#  - a udev rule that lets the seated user open Genesys-bridged USB storage devices, whose one-touch button the
#    program reads.
# Usage: scripts/install-drive-access.sh <folder holding kavra-ata, owned by root and writable by root only>
set -euo pipefail
if [ "$#" -ne 1 ] || [ ! -x "$1/kavra-ata" ]; then
    echo "usage: $0 <folder holding kavra-ata>" >&2
    exit 2
fi
helper="$(cd "$1" && pwd)/kavra-ata"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

$SUDO tee /usr/share/polkit-1/actions/org.quillmere.kavra.ata.policy >/dev/null <<POLICY
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <vendor>Quillmere</vendor>
  <action id="org.quillmere.kavra.ata">
    <description>Set, unlock or remove the password of a USB drive</description>
    <message>Authentication is required to change the password lock of a USB drive</message>
    <defaults>
      <allow_any>no</allow_any>
      <allow_inactive>no</allow_inactive>
      <allow_active>auth_admin</allow_active>
    </defaults>
    <annotate key="org.freedesktop.policykit.exec.path">${helper}</annotate>
  </action>
</policyconfig>
POLICY

$SUDO tee /etc/udev/rules.d/70-quillmere-kavra-genesys.rules >/dev/null <<'RULE'
# Genesys-bridged USB storage devices: the seated user may read their one-touch button.
SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="05e3", ATTR{bDeviceClass}=="00", TAG+="uaccess"
RULE
$SUDO udevadm control --reload-rules || true
$SUDO udevadm trigger --subsystem-match=usb --attr-match=idVendor=05e3 || true

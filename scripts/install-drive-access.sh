#!/usr/bin/env bash
# Gives the seated user what the drive features need, once, as root:
#  - the disk helper kavra-ata, copied to a folder that only root can change, and a polkit action for it there, so
#    the drive password lock can send its few ATA commands to a disk behind a JMicron bridge (the helper alone
#    touches the disk, after asking for an administrator password through pkexec);
#  - a udev rule that lets the seated user open the Genesys USB-to-disk bridges, whose one-touch button the
#    program reads.
# Usage: scripts/install-drive-access.sh <folder holding the built kavra-ata, such as build/bin>
#
# polkit runs the helper as root, so the path it registers must never be one that anyone but root can change: the
# helper, and every folder from / down to it, must belong to root and be writable by root alone, or nothing is
# registered. Every folder is checked before anything is made, so a refused run leaves them all as they were.
# QK_INSTALL_ROOT puts every system folder and file below another folder (the tests use it); the paths written
# into the files are the system's own, and the check then runs from that folder down.
set -euo pipefail
umask 022

if [ "$#" -ne 1 ] || [ ! -f "$1/kavra-ata" ] || [ ! -x "$1/kavra-ata" ]; then
    echo "usage: $0 <folder holding kavra-ata>" >&2
    exit 2
fi

root="${QK_INSTALL_ROOT:-}"
libexec_dir=/usr/local/libexec/quillmere-kavra
polkit_dir=/usr/share/polkit-1/actions
udev_dir=/etc/udev/rules.d
helper="$libexec_dir/kavra-ata"
policy="$polkit_dir/org.quillmere.kavra.ata.policy"
# The program starts the helper through this very path.
pkexec=/usr/bin/pkexec
# Carried only by the tests' build of the helper (platform/libs/kavra-ata/main.cpp), which reads simulated drives
# even as root.
test_build_mark='kavra-ata built for the tests: reads simulated drives as root'

# Neither check changes anything; both run again as root, the second on the copy that is then installed.
stop() {
    echo "$0: $1; nothing was installed" >&2
    exit 1
}
check_pkexec() {
    if [ ! -f "$root$pkexec" ] || [ ! -x "$root$pkexec" ] || [ ! -u "$root$pkexec" ] ||
        [ "$(stat -L -c %u -- "$root$pkexec")" -ne 0 ]; then
        stop "the drive password lock needs pkexec, and $pkexec is missing or not set-user-ID root (install the \
Debian packages pkexec and polkitd, as scripts/install-deps.sh does)"
    fi
}
check_not_test_build() {
    if grep -qF -- "$test_build_mark" "$1"; then
        stop "$2 is the tests' build of kavra-ata, which reads simulated drives as root; give the program's own \
build, such as build/bin"
    fi
}
check_pkexec
check_not_test_build "$1/kavra-ata" "$1/kavra-ata"

if [ "$(id -u)" -ne 0 ]; then
    exec sudo -- "$0" "$@"
fi

# What is checked is what gets installed: a private copy, out of reach of whoever may change the built file.
staged="$(mktemp)"
trap 'rm -f -- "$staged"' EXIT
cp -- "$1/kavra-ata" "$staged"
check_not_test_build "$staged" "$1/kavra-ata"

# A refusal over an unsafe folder also takes away an action registered earlier for the same path: polkit must not
# run a helper that others can change.
refuse() {
    rm -f -- "$root$policy"
    echo "$0: $1: $2; the helper is not registered" >&2
    exit 1
}

# The file and each folder above it, up to the (redirected) root: root's, and writable by root alone (a folder
# writable by its group counts only when that group is root's). The path is walked as written and as resolved, so
# neither a link nor the folder a link sits in can lead elsewhere.
check_chain() {
    # Through a variable of its own: "${top%/}" written into the pattern matches nothing in bash 5.2 when top is /.
    local path="$1" top="$2" above="${2%/}" owner group mode
    case "$path/" in
        "$above"/*) ;;
        *) refuse "$path" "it lies outside $top" ;;
    esac
    while :; do
        read -r owner group mode < <(stat -L -c '%u %g %a' -- "$path") || refuse "$path" "it cannot be read"
        [ "$owner" -eq 0 ] || refuse "$path" "it does not belong to root"
        (( (8#$mode & 8#002) == 0 )) || refuse "$path" "anyone may write to it"
        (( (8#$mode & 8#020) == 0 || group == 0 )) || refuse "$path" "its group may write to it"
        [ "$path" = "$top" ] && break
        path="$(dirname -- "$path")"
    done
}

check_root_only() {
    local top="${root:-/}" resolved
    [ "$top" = / ] || top="${top%/}"
    check_chain "$1" "$top"
    resolved="$(realpath -e -- "$1")" || refuse "$1" "it does not exist"
    check_chain "$resolved" "$(cd "$top" && pwd -P)"
}

# A folder still to be made: the part of it that exists must already be a folder only root can change.
check_folder() {
    local existing="$1"
    while [ ! -e "$existing" ] && [ ! -L "$existing" ]; do
        existing="$(dirname -- "$existing")"
    done
    check_root_only "$existing"
    [ -d "$existing" ] || refuse "$existing" "it is not a folder"
}

for folder in "$libexec_dir" "$polkit_dir" "$udev_dir"; do
    check_folder "$root$folder"
done
mkdir -p -- "$root$libexec_dir" "$root$polkit_dir" "$root$udev_dir"

# The helper: copied whole beside its place, then renamed over it, so polkit never finds half a file.
install -o root -g root -m 0755 "$staged" "$root$helper.new"
mv -f -- "$root$helper.new" "$root$helper"
check_root_only "$root$helper"

cat >"$root$policy" <<POLICY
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
chmod 0644 "$root$policy"

# Only the Genesys USB-to-IDE/SATA bridges of external drive cases, which carry the button: no other Genesys device
# (hubs, card readers, scanners, keyboards) is opened to the user.
cat >"$root$udev_dir/70-quillmere-kavra-genesys.rules" <<'RULE'
# Genesys USB-to-disk bridges: the seated user may read their one-touch button.
SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="05e3", ATTR{idProduct}=="0701|0702|0718|0719|0731", ATTR{bDeviceClass}=="00", TAG+="uaccess"
RULE
chmod 0644 "$root$udev_dir/70-quillmere-kavra-genesys.rules"

if [ -z "$root" ] && command -v udevadm >/dev/null; then
    udevadm control --reload-rules || true
    udevadm trigger --subsystem-match=usb --attr-match=idVendor=05e3 || true
fi
echo "kavra-ata installed as $helper"

#!/usr/bin/env bash
# The Debian package as a user gets it: lintian without errors or warnings, the desktop entry
# and AppStream metadata valid, the programs and the MQTT module hardened; then installed with
# apt, the installed monitor and service run end to end against the installed rack-sim (the
# service also publishing through the installed MQTT module, and as its system user, writing
# into node_exporter's textfile folder, read by check_rack), the unit verified by
# systemd-analyze, and purged, leaving nothing behind (nor the service's textfiles in
# node_exporter's folder, where an operator's own files stay, nor the thresholds kept; the
# groups stay). rackctl is installed with its manual page, and watches and sets the installed
# service.
#
# package.sh DEB
set -euo pipefail
deb=$(realpath "${1:?the package}")
here=$(dirname "$0")
if ((EUID == 0)); then as_root=(); else as_root=(sudo); fi
contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT

echo "-- lintian"
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)

echo "-- desktop entry, AppStream metadata, hardening"
dpkg-deb -x "$deb" "$contents"
desktop-file-validate "$contents"/usr/share/applications/*.desktop
desktop-file-validate "$contents"/usr/share/doc/rack-monitor/examples/*.desktop
appstreamcli validate --no-net "$contents"/usr/share/metainfo/*.metainfo.xml
# has PATTERN TEXT: whether the text has a line matching the pattern.
has() { grep -qE "$1" <<<"$2"; }
for program in "$contents/usr/bin/Solvek_p" "$contents/usr/bin/rack-sim" \
    "$contents/usr/sbin/rack-monitord" "$contents/usr/lib/nagios/plugins/check_rack"; do
    has 'Position-Independent Executable' "$(readelf -h "$program")" || { echo "FAIL: $program is no PIE"; exit 1; }
    has 'FLAGS.*BIND_NOW' "$(readelf -d "$program")" || { echo "FAIL: $program is not bound now"; exit 1; }
    has GNU_RELRO "$(readelf -l "$program")" || { echo "FAIL: $program has no RELRO"; exit 1; }
    has '_chk@' "$(nm -D "$program")" || { echo "FAIL: $program is not fortified"; exit 1; }
done
# rackctl calls no function that fortification guards (its one copy into a socket address is
# bounded before it), so it has no _chk symbol to show.
rackctl="$contents/usr/bin/rackctl"
has 'Position-Independent Executable' "$(readelf -h "$rackctl")" || { echo "FAIL: rackctl is no PIE"; exit 1; }
has 'FLAGS.*BIND_NOW' "$(readelf -d "$rackctl")" || { echo "FAIL: rackctl is not bound now"; exit 1; }
has GNU_RELRO "$(readelf -l "$rackctl")" || { echo "FAIL: rackctl has no RELRO"; exit 1; }
# The MQTT module, loaded into both programs: bound at load and with its relocations read-only.
module=$(find "$contents/usr/lib" -path '*/rack-monitor/rack-mqtt.so')
[[ -n $module ]] || { echo "FAIL: no MQTT module in the package"; exit 1; }
has 'FLAGS.*BIND_NOW' "$(readelf -d "$module")" || { echo "FAIL: $module is not bound now"; exit 1; }
has GNU_RELRO "$(readelf -l "$module")" || { echo "FAIL: $module has no RELRO"; exit 1; }
# rack-sim has no buffer on the stack to guard.
has '__stack_chk_fail' "$(nm -D "$contents/usr/bin/Solvek_p")" || { echo "FAIL: no stack protector"; exit 1; }

echo "-- install, run, purge"
# The textfile folder's ACL before the package came: the purge leaves it so.
textfiles=/var/lib/prometheus/node-exporter
acl_before=$([[ -d $textfiles ]] && getfacl -P -c "$textfiles" 2>/dev/null || true)
installed_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
purge() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q rack-monitor >/dev/null; }
trap 'purge || true; rm -rf "$contents"' EXIT
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/dev/null
[[ $(command -v Solvek_p) == /usr/bin/Solvek_p ]] || { echo "FAIL: Solvek_p is not on the path"; exit 1; }
[[ $(Solvek_p --version) == "Solvek_p $(cat "$here/../VERSION")" ]] || { echo "FAIL: installed version"; exit 1; }
man -w Solvek_p >/dev/null && man -w rack-sim >/dev/null || { echo "FAIL: no manual page"; exit 1; }
# The menu entry's command is the installed monitor, and that is what runs end to end.
menu_command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' /usr/share/applications/org.example.RackMonitor.desktop)
[[ $(command -v "$menu_command") == /usr/bin/Solvek_p ]] || { echo "FAIL: the menu entry runs $menu_command"; exit 1; }
bash "$here/e2e/monitor_against_sim.sh" "$(command -v "$menu_command")" /usr/bin/rack-sim

echo "-- the service and the check, installed"
[[ $(/usr/sbin/rack-monitord --version) == "rack-monitord $(cat "$here/../VERSION")" ]] ||
    { echo "FAIL: installed service version"; exit 1; }
man -w rack-monitord >/dev/null && man -w check_rack >/dev/null && man -w rackctl >/dev/null ||
    { echo "FAIL: no manual page"; exit 1; }
# The unit with the program and manual pages it names in place.
(cd / && systemd-analyze verify rack-monitord@rack1.service)
# The scrape example as installed, with the rules beside it.
promtool check config /usr/share/doc/rack-monitor/examples/scrape-example.yml
getent passwd rack-monitor >/dev/null || { echo "FAIL: no system user rack-monitor"; exit 1; }
getent group rack-operator >/dev/null || { echo "FAIL: no group rack-operator"; exit 1; }
[[ $(command -v rackctl) == /usr/bin/rackctl ]] || { echo "FAIL: rackctl is not on the path"; exit 1; }
# The installed service's socket, watched and set with the installed rackctl.
bash "$here/e2e/socket.sh" /usr/sbin/rack-monitord /usr/bin/rack-sim /usr/bin/rackctl protocol
bash "$here/e2e/service.sh" /usr/sbin/rack-monitord /usr/bin/rack-sim readings
# The installed service publishing through the installed MQTT module.
bash "$here/e2e/mqtt.sh" /usr/bin/Solvek_p /usr/bin/rack-sim service /usr/sbin/rack-monitord
"${as_root[@]}" bash "$here/service_as_user.sh" /usr/sbin/rack-monitord /usr/bin/rack-sim \
    /usr/lib/nagios/plugins/check_rack

# Textfiles in node_exporter's folder: the service's (its user's) go with the purge, an
# operator's own stays.
if [[ -d $textfiles ]]; then
    rack_textfile="$textfiles/rack-monitor-package-purge.prom"
    operator_textfile="$textfiles/operator-package-purge.prom"
    # shellcheck disable=SC2016 # the file's name is the inner shell's argument
    "${as_root[@]}" setpriv --reuid=rack-monitor --regid=rack-monitor --init-groups \
        sh -c 'echo "rackmon_controller_up 0" >"$1"' sh "$rack_textfile"
    echo "operator_metric 1" | "${as_root[@]}" tee "$operator_textfile" >/dev/null
    trap 'purge || true; "${as_root[@]}" rm -f "$rack_textfile" "$operator_textfile"; rm -rf "$contents"' EXIT
fi

purge
trap 'rm -rf "$contents"' EXIT
if [[ -d $textfiles ]]; then
    kept=$([[ -e $operator_textfile ]] && echo yes || echo no)
    left_rack=$([[ -e $rack_textfile ]] && echo yes || echo no)
    "${as_root[@]}" rm -f "$rack_textfile" "$operator_textfile"
    [[ $left_rack == no ]] || { echo "FAIL: purge left the service's textfile in $textfiles"; exit 1; }
    [[ $kept == yes ]] || { echo "FAIL: purge removed an operator's file from $textfiles"; exit 1; }
    acl_after=$(getfacl -P -c "$textfiles" 2>/dev/null || true)
    [[ $acl_after == "$acl_before" ]] ||
        { echo "FAIL: purge left the ACL of $textfiles as"; echo "$acl_after"; exit 1; }
fi
if dpkg-query -W -f='${Status}' rack-monitor 2>/dev/null | grep -q installed; then
    echo "FAIL: the package is still installed"
    exit 1
fi
# The thresholds kept go; the groups stay, as the user does.
[[ ! -e /var/lib/rack-monitor ]] || { echo "FAIL: purge left /var/lib/rack-monitor"; exit 1; }
getent group rack-operator >/dev/null || { echo "FAIL: purge removed the group rack-operator"; exit 1; }
left=$(for file in $installed_files; do if [[ -e $file ]]; then echo "$file"; fi; done)
[[ -z $left ]] || { echo "FAIL: left behind: $left"; exit 1; }
echo "the package installs, runs end to end and purges cleanly"

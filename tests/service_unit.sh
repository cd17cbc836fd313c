#!/usr/bin/env bash
# The service's systemd unit, which cannot run here: hardened (systemd-analyze security
# --offline scores it 2.0 or lower), and allowing what the service needs to work: the tty
# device classes, the textfile folder writable (through the package's ACL, and in
# ReadWritePaths) with the textfile left readable by node_exporter, the example
# configuration's files where the unit lets it write.
#
# service_unit.sh UNIT POSTINST EXAMPLE_CONFIG
set -euo pipefail
unit=${1:?the unit file}
postinst=${2:?the postinst of the package}
config=${3:?the example configuration}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# The values of a unit setting, one per line, each line's words split as systemd does here.
setting() { sed -n "s/^$1=//p" "$unit"; }
# The value of a configuration key.
config_value() { sed -n "s/^$1[[:space:]]*=[[:space:]]*//p" "$config"; }

echo "-- systemd-analyze security --offline=yes"
instance="$work/rack-monitord@rack1.service"
cp "$unit" "$instance"
report=$(systemd-analyze security --offline=yes "$instance" 2>&1)
score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$report")
[[ -n $score ]] || { echo "$report"; fail "no exposure level"; exit 1; }
echo "exposure level $score"
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || {
    grep '✗' <<<"$report"
    fail "exposure level $score is above 2.0"
}

echo "-- what the service needs"
[[ $(setting Type) == notify ]] || fail "Type is not notify"
[[ $(setting Restart) == always ]] || fail "Restart is not always"
grep -qw 2 <<<"$(setting RestartPreventExitStatus)" || fail "a bad configuration (status 2) restarts"
[[ -n $(setting WatchdogSec) ]] || fail "no WatchdogSec"
grep -q -- '-HUP \$MAINPID' <<<"$(setting ExecReload)" || fail "ExecReload does not send SIGHUP"
grep -q -- '--config /etc/rack-monitor/%i.conf' <<<"$(setting ExecStart)" ||
    fail "ExecStart does not read the instance's configuration"
user=$(setting User)
[[ -n $user && $user != root ]] || fail "runs as ${user:-root}"
grep -qw DynamicUser=yes "$unit" && fail "DynamicUser recycles the ids that own the textfiles"
grep -qw dialout <<<"$(setting SupplementaryGroups)" || fail "not in the dialout group"
[[ $(setting PrivateDevices) != yes ]] || fail "PrivateDevices hides the serial devices"
[[ $(setting DevicePolicy) == closed ]] || fail "DevicePolicy is not closed"
for class in ttyS ttyUSB ttyACM pts; do
    grep -qx "char-$class rw" <<<"$(setting DeviceAllow)" || fail "char-$class is not allowed rw"
done

textfile_dir=$(dirname "$(config_value metrics-file)")
[[ $textfile_dir == /var/lib/prometheus/node-exporter ]] ||
    fail "the example's textfile is not in node_exporter's folder: $textfile_dir"
grep -qE "(^| )-?$textfile_dir( |$)" <<<"$(setting ReadWritePaths)" ||
    fail "$textfile_dir is not in ReadWritePaths"
log_dir=$(dirname "$(config_value readings-log)")
[[ $log_dir == "/var/log/$(setting LogsDirectory)" ]] ||
    fail "the example's readings log $log_dir is not the unit's LogsDirectory"

# The rack's socket and its state, one folder of each per instance.
[[ $(setting RuntimeDirectory) == rack-monitor/%i ]] || fail "RuntimeDirectory is not rack-monitor/%i"
[[ $(setting StateDirectory) == rack-monitor/%i ]] || fail "StateDirectory is not rack-monitor/%i"
mode=$(setting RuntimeDirectoryMode)
((8#${mode:-0755} & 8#001)) || fail "RuntimeDirectoryMode $mode keeps other users from the socket"
grep -qE '^ +addgroup --quiet --system rack-operator$' "$postinst" || fail "the postinst makes no group rack-operator"

umask=$(setting UMask)
[[ -n $umask ]] || fail "no UMask"
((8#$umask & 8#044)) && fail "UMask $umask hides the textfile from node_exporter"
((8#$umask & 8#002)) || fail "UMask $umask leaves files writable by everyone"

# The folder is node_exporter's: an ACL entry for the unit's user, no owner or mode change.
grep -qx "textfiles=$textfile_dir" "$postinst" || fail "the postinst does not name $textfile_dir"
grep -qE "^ +setfacl -P -m u:$user:rwx \"\\\$textfiles\"" "$postinst" ||
    fail "the postinst gives $user no rwx ACL entry on the folder"
grep -qE '\b(chmod|chown|chgrp)\b' "$postinst" && fail "the postinst changes an owner or mode"

((failed == 0)) && echo "the unit is hardened and allows what the service needs"
exit $failed

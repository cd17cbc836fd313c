#!/usr/bin/env bash
# The shipped Prometheus files: the alert rules pass their unit tests, and the scrape example
# is a valid configuration with them loaded.
#
# prometheus_rules.sh CONTRIB_FOLDER
set -euo pipefail
folder=${1:?the contrib/prometheus folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$folder" && promtool test rules rack-monitor.rules.test.yml)
cp "$folder/rack-monitor.rules.yml" "$work/"
sed "s|/etc/prometheus/rack-monitor.rules.yml|$work/rack-monitor.rules.yml|" \
    "$folder/scrape-example.yml" >"$work/prometheus.yml"
promtool check config "$work/prometheus.yml"

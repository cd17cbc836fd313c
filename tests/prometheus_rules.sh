#!/usr/bin/env bash
# The shipped Prometheus files: the alert rules pass their unit tests, and the scrape example,
# as shipped beside them, is a valid configuration with them loaded.
#
# prometheus_rules.sh CONTRIB_FOLDER
set -euo pipefail
folder=${1:?the contrib/prometheus folder}

(cd "$folder" && promtool test rules rack-monitor.rules.test.yml)
promtool check config "$folder/scrape-example.yml"

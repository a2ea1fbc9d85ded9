#!/bin/sh
# run-fuzz.sh TARGET WORK_CORPUS SEED_CORPUS SECONDS
# Fuzzes for SECONDS, starting from the seeds; new inputs go to WORK_CORPUS.
set -eu
mkdir -p "$2"
exec "$1" -max_total_time="$4" -print_final_stats=1 -timeout=10 -artifact_prefix="$2/" "$2" "$3"

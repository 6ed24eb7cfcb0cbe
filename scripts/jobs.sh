#!/bin/sh
# How many compile jobs to run at once: one per core, but no more than the memory holds at about
# 2 GiB each (the largest of our translation units need 1.5 GiB), so a small machine builds
# slowly instead of swapping.
cores=$(nproc)
avail_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null)
jobs=$cores
if [ -n "$avail_kb" ]; then
  by_memory=$((avail_kb / (2 * 1024 * 1024)))
  [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
fi
[ "$jobs" -lt 1 ] && jobs=1
echo "$jobs"

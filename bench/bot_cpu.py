"""The bot's CPU time as the benchmarks read it from /proc, by its PID."""

import os


def cpu_split(pid):
    """utime and stime of the whole process in clock ticks, its ended threads included."""
    with open("/proc/%d/stat" % pid) as f:
        # The command name may hold blanks: the fields after it start after the last ")".
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]), int(fields[12])  # fields 14 and 15


def cpu_ticks(pid):
    """utime + stime in clock ticks."""
    return sum(cpu_split(pid))


def cpu_ns(pid):
    """Run time of the threads alive now in nanoseconds (schedstat): finer than clock ticks,
    which are 2 us per answer in a burst of 5,000, but blind to a thread that ended meanwhile."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total

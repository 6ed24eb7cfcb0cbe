"""What a child process of the server holds open, as `ls -l /proc/self/fd` run in it shows.

    LIST_FDS = "ls -l /proc/self/fd"            # the command line for a hook, a console or a tool
    assert child_descriptors(output) == {0: "/dev/null", 1: ..., 2: ...}
"""
import os
import re

LIST_FDS = "ls -l /proc/self/fd"


def child_descriptors(listing):
    """Descriptor number to target from the listing, without the one through which ls read the
    directory (it points to a /proc/PID/fd directory)."""
    fds = {}
    for line in listing.splitlines():
        m = re.search(r" (\d+) -> (.*)$", line)
        if m and not re.fullmatch(r"/proc/\d+/fd", m.group(2)):
            fds[int(m.group(1))] = m.group(2)
    return fds


def inheritable_descriptor():
    """A descriptor of this process that children may inherit (not close-on-exec), as a
    supervisor might leave open for the server; the caller closes it."""
    fd = os.open(os.devnull, os.O_RDONLY)
    os.set_inheritable(fd, True)
    return fd

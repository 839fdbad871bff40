#!/usr/bin/env python3
"""The floor for terminal throughput: a command's output drained from a
pseudo-terminal of the benchmark's size by a minimal reader that parses and
draws nothing.

    pty_floor.py COLS ROWS SHELL-COMMAND

Prints the seconds from the command's start to the end of its output.
"""
import fcntl
import os
import pty
import struct
import sys
import termios
import time


def main():
    cols, rows, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    start = time.time()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv("/bin/sh", ["/bin/sh", "-c", command])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    while True:
        try:
            if not os.read(fd, 1 << 16):
                break
        except OSError:
            break
    end = time.time()
    os.waitpid(pid, 0)
    print(f"{end - start:.4f}")


if __name__ == "__main__":
    main()

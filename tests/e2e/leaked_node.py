#!/usr/bin/python3
"""Starts what a leaked dev server looks like: an orphan named "node" holding 2.25 GiB and
spinning on a core. Prints its pid once its memory is resident; the caller ends it.

  leaked_node.py
"""
import os
import sys

SIZE = (9 << 30) // 4

read_end, write_end = os.pipe()
middle = os.fork()
if middle == 0:
    if os.fork() == 0:
        os.close(read_end)
        os.setsid()
        # Nothing of the caller's stays open, so it need not wait for the worker to end.
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        with open('/proc/self/comm', 'w') as comm:
            comm.write('node')
        block = b'\x01' * SIZE  # written, so resident
        os.write(write_end, str(os.getpid()).encode())
        os.close(write_end)
        while True:
            pass
    os._exit(0)  # orphans the worker
os.close(write_end)
os.waitpid(middle, 0)
pid = os.read(read_end, 32).decode()
if not pid:
    sys.exit('the worker did not start')
print(pid)

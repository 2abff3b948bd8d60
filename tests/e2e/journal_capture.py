"""Runs a command with a journal of the test's own: in a mount namespace of its own (started by
`unshare -m --propagation private`), a tmpfs over the journal's folder and a datagram socket bound
at /run/systemd/journal/socket, the place where sd-journal sends; nothing outside the namespace
sees either. Each datagram is parsed as the journal's native protocol (KEY=VALUE lines, or KEY, a
64-bit little-endian length and the bytes, for a value holding a line end; a large entry comes as a
memfd passed with SCM_RIGHTS) and the entries are written as JSON to the output file.

    unshare -m --propagation private python3 journal_capture.py OUT.json [--no-socket]
        [--hide FILE] -- COMMAND ...

--no-socket: the folder is empty (a machine without a journal). --stalled: a journal that stops
reading: its socket's queue is filled and never read (no entry is written). --hide FILE: /dev/null
is mounted over FILE, so that starting it fails. The command's exit code is this program's."""
import array
import json
import os
import socket
import struct
import subprocess
import sys

JOURNAL = "/run/systemd/journal"


def parse(data):
    """The fields of one native-protocol entry, as text (a field given twice keeps its last value)."""
    fields = {}
    at = 0
    while at < len(data):
        end = data.index(b"\n", at)
        line = data[at:end]
        if b"=" in line:
            key, value = line.split(b"=", 1)
            at = end + 1
        else:
            key = line
            (size,) = struct.unpack_from("<Q", data, end + 1)
            value = data[end + 9:end + 9 + size]
            if data[end + 9 + size:end + 10 + size] != b"\n":
                raise ValueError(f"binary field {key!r} not ended by a line end")
            at = end + 10 + size
        fields[key.decode()] = value.decode("utf-8", "replace")
    return fields


def receive(sock, entries):
    fds = array.array("i")
    while True:
        try:
            data, ancillary, _, _ = sock.recvmsg(1 << 20, socket.CMSG_LEN(4 * fds.itemsize))
        except BlockingIOError:
            return
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                for fd in array.array("i", payload[:len(payload) - len(payload) % 4]):
                    with os.fdopen(fd, "rb") as memfd:
                        memfd.seek(0)
                        data = memfd.read()
        entries.append(parse(data))


def main():
    args = sys.argv[1:]
    out = args.pop(0)
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    # The tmpfs lies over the deepest folder of the journal's path that exists here.
    target = next(p for p in (JOURNAL, os.path.dirname(JOURNAL), "/run") if os.path.isdir(p))
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", target], check=True)
    os.makedirs(JOURNAL, exist_ok=True)
    if "--hide" in options:
        subprocess.run(["mount", "--bind", "/dev/null", options[options.index("--hide") + 1]], check=True)
    sock = None
    if "--no-socket" not in options:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(os.path.join(JOURNAL, "socket"))
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        sock.setblocking(False)
    if "--stalled" in options:
        filler = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        filler.setblocking(False)
        while True:
            try:
                filler.sendto(b"MESSAGE=filler\n", os.path.join(JOURNAL, "socket"))
            except BlockingIOError:
                break
        stalled, sock = sock, None  # kept open, never read
    entries = []
    process = subprocess.Popen(command)
    while process.poll() is None:
        if sock:
            receive(sock, entries)
        try:
            process.wait(timeout=0.05)
        except subprocess.TimeoutExpired:
            pass
    # A datagram is queued by the time its sender's call returns: what is there now is all.
    if sock:
        receive(sock, entries)
    with open(out, "w") as f:
        json.dump(entries, f)
    return process.returncode


if __name__ == "__main__":
    sys.exit(main())

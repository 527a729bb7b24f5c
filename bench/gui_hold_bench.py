#!/usr/bin/python3
"""The GUI thread's longest hold in the headless player, seen from outside. The bench plays
systemd's part with a watchdog of 20 ms, so the player's event loop sends WATCHDOG=1 every 10 ms,
and takes the gaps between the pings' arrivals (stamped by the kernel, so the bench's own load does
not blur them): on an idle player, then under each load, a fresh player each time, all on loopback:
standard output into a FIFO that nobody reads, 32 clients fetching /api/playlist of a 32,768-entry
list, 256 live watchers on /api/events, a flood of sign-ins with wrong passwords.
Usage: gui_hold_bench.py HEADLESS SECONDS-PER-LOAD (with PULSE_SERVER set)."""
import fcntl
import os
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'remote'))
from remote_client import PASSWORD, bearer, request, samples, wav  # noqa: E402

HEADLESS, SECONDS = sys.argv[1], float(sys.argv[2])
ENTRIES = 32768
WATCHDOG_USEC = 20000
SO_TIMESTAMPNS = getattr(socket, 'SO_TIMESTAMPNS', 35)
F_SETPIPE_SZ = 1031
GOAL_MS = 20


def write(path, data):
    with open(path, 'wb') as out:
        out.write(data)


def make_list(root, folder, name):
    """Seven entries of about a third of a second each, repeated up to the playlist's limit."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for entry in range(7):
        paths.append(os.path.join(folder, '%d.wav' % entry))
        write(paths[-1], wav(samples(52000 + 4000 * entry, entry)))
    listed = os.path.join(root, name)
    write(listed, ''.join(paths[i % 7] + '\r\n' for i in range(ENTRIES)).encode())
    return listed


class Pings:
    """The service manager's socket: READY=1, then each WATCHDOG=1's arrival in the kernel."""

    def __init__(self):
        self.name = '@sonrel-hold-bench-%d-%d' % (os.getpid(), time.monotonic_ns())
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind('\0' + self.name[1:])
        self.socket.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.socket.settimeout(0.2)
        self.ready = threading.Event()
        self.stamps = []
        self.running = True
        self.thread = threading.Thread(target=self.receive)
        self.thread.start()

    def receive(self):
        while self.running:
            try:
                data, ancillary, _, _ = self.socket.recvmsg(64, socket.CMSG_SPACE(16))
            except socket.timeout:
                continue
            if data == b'READY=1':
                self.ready.set()
            for level, kind, stamp in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and data == b'WATCHDOG=1':
                    seconds, nanoseconds = struct.unpack('qq', stamp[:16])
                    self.stamps.append(seconds + nanoseconds / 1e9)

    def gaps_ms(self, since, until):
        stamps = [stamp for stamp in self.stamps if since <= stamp <= until]
        return sorted((b - a) * 1000 for a, b in zip(stamps, stamps[1:]))

    def close(self):
        self.running = False
        self.thread.join()
        self.socket.close()


def start_player(root, listed, pings, stdout):
    env = dict(os.environ, NOTIFY_SOCKET=pings.name, WATCHDOG_USEC=str(WATCHDOG_USEC))
    env.pop('WATCHDOG_PID', None)
    return subprocess.Popen(
        [HEADLESS, '--play', '--remote', '127.0.0.1:0', '--remote-password-file',
         os.path.join(root, 'password'), '--', listed],
        stdin=subprocess.DEVNULL, stdout=stdout, stderr=open(os.path.join(root, 'stderr'), 'a'),
        env=env)


def remote_port(read_lines):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        for line in read_lines().splitlines():
            if line.startswith('Remote: http://'):
                return int(line.rstrip('/').rsplit(':', 1)[1])
        time.sleep(0.05)
    raise RuntimeError('no remote address')


def fetch_playlists(port, stop_at, counts):
    while time.monotonic() < stop_at:
        try:
            status, _, _ = request(port, 'GET', '/api/playlist', headers=bearer())
            counts['answered' if status == 200 else 'failed'] += 1
        except OSError:
            counts['failed'] += 1


def watch(port, source, stop_at, counts):
    connection = socket.create_connection(('127.0.0.1', port), timeout=1,
                                          source_address=(source, 0))
    connection.sendall(('GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n'
                        'Authorization: Bearer %s\r\n\r\n' % (port, PASSWORD)).encode())
    first = True
    while time.monotonic() < stop_at:
        try:
            chunk = connection.recv(65536)
        except socket.timeout:
            continue
        if first and chunk.startswith(b'HTTP/1.1 503'):  # past the watchers' own cap
            counts['refused'] += 1
            break
        first = False
        if not chunk:
            counts['failed'] += 1
            break
        counts['answered'] += chunk.count(b'event: status')
    connection.close()


def sign_in_wrongly(port, source, stop_at, counts):
    while time.monotonic() < stop_at:
        try:
            status, _, _ = request(port, 'POST', '/api/login', {'password': 'wrong'},
                                   source=source, timeout=20)
            counts['answered' if status in (401, 429) else 'failed'] += 1
        except OSError:
            counts['failed'] += 1


LOADS = [
    ('idle', None, None),
    ('standard output blocked (FIFO nobody reads)', None, None),
    ('32 clients fetching /api/playlist (32,768 entries)',
     lambda port, stop_at, counts: [threading.Thread(target=fetch_playlists,
                                                     args=(port, stop_at, counts))
                                    for _ in range(32)], 'answers'),
    ('256 live watchers on /api/events',
     lambda port, stop_at, counts: [threading.Thread(target=watch, args=(
         port, '127.0.0.%d' % (2 + i // 64), stop_at, counts)) for i in range(256)], 'events'),
    ('sign-in flood (wrong passwords, 32 addresses)',
     lambda port, stop_at, counts: [threading.Thread(target=sign_in_wrongly, args=(
         port, '127.0.1.%d' % (1 + i), stop_at, counts)) for i in range(32)], 'refusals'),
]


def measure(root, name, make_load, blocked):
    pings = Pings()
    fifo = None
    if blocked:
        path = os.path.join(root, 'stdout.fifo')
        if not os.path.exists(path):
            os.mkfifo(path)
        fifo = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(fifo, F_SETPIPE_SZ, 4096)
        stdout = open(path, 'w')
        heard = bytearray()

        def read_lines():
            try:
                heard.extend(os.read(fifo, 65536))
            except BlockingIOError:
                pass
            return heard.decode(errors='replace')
        listed = os.path.join(root, 'deep.lst')
    else:
        stdout = open(os.path.join(root, 'stdout'), 'w+')

        def read_lines():
            stdout.seek(0)
            return stdout.read()
        listed = os.path.join(root, 'plain.lst')
    player = start_player(root, listed, pings, stdout)
    counts = {'answered': 0, 'failed': 0, 'refused': 0}
    try:
        port = remote_port(read_lines)
        if not pings.ready.wait(60):
            raise RuntimeError('no READY=1')
        if blocked:
            held = struct.pack('i', 0)
            deadline = time.monotonic() + 60
            while struct.unpack('i', fcntl.ioctl(fifo, termios.FIONREAD, held))[0] < 3072:
                if time.monotonic() > deadline:
                    raise RuntimeError('the FIFO never filled')
                time.sleep(0.1)
        time.sleep(2)
        since = time.time()
        stop_at = time.monotonic() + SECONDS
        threads = make_load(port, stop_at, counts) if make_load else []
        for thread in threads:
            thread.start()
        time.sleep(max(0.0, stop_at - time.monotonic()))
        until = time.time()
        for thread in threads:
            thread.join()
        player.terminate()
        code = player.wait(30)
    finally:
        if player.poll() is None:
            player.kill()
            player.wait()
        pings.close()
        stdout.close()
        if fifo is not None:
            os.close(fifo)
    gaps = pings.gaps_ms(since, until)
    return {'name': name, 'longest': gaps[-1] if gaps else float('inf'),
            'p99': gaps[int(len(gaps) * 0.99)] if gaps else float('inf'), 'pings': len(gaps) + 1,
            'answered': counts['answered'], 'failed': counts['failed'],
            'refused': counts['refused'], 'code': code}


def main():
    with tempfile.TemporaryDirectory() as root:
        write(os.path.join(root, 'password'), (PASSWORD + '\n').encode())
        os.chmod(os.path.join(root, 'password'), 0o600)
        make_list(root, os.path.join(root, 'wav'), 'plain.lst')
        # Long folder names, so that a few status lines fill the FIFO.
        make_list(root, os.path.join(root, *[letter * 200 for letter in 'defg']), 'deep.lst')
        rows = [(measure(root, name, make_load, index == 1), unit)
                for index, (name, make_load, unit) in enumerate(LOADS)]
    print('Gaps between two turns of the GUI thread\'s loop (one ping each %d ms when idle):'
          % (WATCHDOG_USEC // 2000))
    print('%-52s %12s %10s %7s  %s' % ('load', 'longest ms', 'p99 ms', 'pings', 'load done'))
    for row, unit in rows:
        done = '%d %s, %d failed' % (row['answered'], unit, row['failed']) if unit else '-'
        if row['refused']:
            done += ', %d refused past the cap' % row['refused']
        print('%-52s %12.1f %10.1f %7d  %s%s' % (row['name'], row['longest'], row['p99'],
                                                 row['pings'], done,
                                                 '' if row['code'] == 0 else
                                                 '  (exit code %d)' % row['code']))
    for row, _ in rows:
        met = row['longest'] <= GOAL_MS
        print('RESULT\tGUI loop longest gap: %s\t%.1f ms\t-\t-\t<= %d ms\t%s' % (
            row['name'], row['longest'], GOAL_MS, 'yes' if met else 'NO'))


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""The remote's cost: the headless player playing with --remote, first alone, then under 50 clients
asking for the status ten times a second, then with 5 live watchers, then under 30 s of wrong
sign-ins from 200 loopback addresses at once; prints the CPU per status request and per watcher
and second above the player alone, the guesses checked per minute in all and from the busiest
address under the flood, and whether the sound stayed byte-exact. Then the player with a full
playlist (32,768 entries) under 32 clients that fetch it whole, one request after another each:
the requests' latencies, the player's memory, and whether the sound stayed byte-exact.
Usage: remote_bench.py HEADLESS SECONDS-PER-PHASE (with PULSE_SERVER set)."""
import os
import json
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'remote'))
from remote_client import (Flood, Folder, Load, Player, Recorder, bearer, heard_sound,  # noqa: E402
                           request)

HEADLESS, SECONDS = sys.argv[1], float(sys.argv[2])
FLOOD_SECONDS, FLOOD_ADDRESSES = 30, 200
FULL_PLAYLIST = 32768
PLAYLIST_CLIENTS = 32


def byte_exact(sound, folder):
    one_round = folder.a + folder.b
    return sound == (one_round * (len(sound) // len(one_round) + 2))[:len(sound)]


def peak_kib(player):
    with open('/proc/%d/status' % player.process.pid) as status:
        for line in status:
            if line.startswith('VmHWM:'):
                return int(line.split()[1])
    return 0


class PlaylistLoad:
    """Clients that each fetch the whole playlist, one request after another, for SECONDS."""

    def __init__(self, port):
        self.port = port
        self.latencies, self.failed, self.entries = [], 0, set()
        self.lock = threading.Lock()
        self.stop_at = time.monotonic() + SECONDS
        threads = [threading.Thread(target=self.client) for _ in range(PLAYLIST_CLIENTS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    def client(self):
        while time.monotonic() < self.stop_at:
            start = time.monotonic()
            try:
                status, _, body = request(self.port, 'GET', '/api/playlist', headers=bearer(),
                                          timeout=10)
                count = len(json.loads(body)['entries']) if status == 200 else None
            except (OSError, ValueError):
                count = None
            with self.lock:
                if count is None:
                    self.failed += 1
                else:
                    self.latencies.append(time.monotonic() - start)
                    self.entries.add(count)

    def percentile(self, share):
        ordered = sorted(self.latencies)
        return ordered[min(len(ordered) - 1, int(share * len(ordered)))] * 1000 if ordered else 0


def phase(player, clients, watchers):
    before = player.cpu_seconds()
    if clients or watchers:
        load = Load(player.port, clients, watchers, SECONDS).wait()
    else:
        time.sleep(SECONDS)
        load = None
    return player.cpu_seconds() - before, load


def full_playlist_phase():
    with tempfile.TemporaryDirectory() as root:
        folder = Folder(root)
        names = [folder.path('a.wav'), folder.path('b.wav')] * (FULL_PLAYLIST // 2)
        folder.write('full.lst', ''.join(name + '\r\n' for name in names).encode())
        recorder = Recorder(folder.path('recording'))
        player = Player(HEADLESS, folder, files=[folder.path('full.lst')])
        time.sleep(2)
        before = peak_kib(player)
        load = PlaylistLoad(player.port)
        after = peak_kib(player)
        player.stop()
        exact = byte_exact(heard_sound(recorder.stop()), folder)
    requests = len(load.latencies)
    print('RESULT\tremote: %d clients fetching %d entries, latency median\t%.0f ms\t-\t-\t-\t'
          '%d answered (%.1f/s), %d failed, entries seen %s' % (
              PLAYLIST_CLIENTS, FULL_PLAYLIST, load.percentile(0.5), requests,
              requests / SECONDS, load.failed, sorted(load.entries)))
    print('RESULT\tremote: %d clients fetching %d entries, latency 95th / max\t%.0f / %.0f ms'
          '\t-\t-\t-\t-' % (PLAYLIST_CLIENTS, FULL_PLAYLIST, load.percentile(0.95),
                               load.percentile(1.0)))
    print('RESULT\tremote: player peak memory under the playlist load\t%.1f MB\t-\t-\t-\t'
          'before it %.1f MB' % (after / 1024, before / 1024))
    print('RESULT\tremote: sound under the playlist load\t%s\t-\t-\tbyte-exact\t%s' % (
        'byte-exact' if exact else 'DIFFERS', 'yes' if exact else 'NO'))


def main():
    with tempfile.TemporaryDirectory() as root:
        folder = Folder(root)
        recorder = Recorder(folder.path('recording'))
        player = Player(HEADLESS, folder)
        time.sleep(2)
        alone, _ = phase(player, 0, 0)
        loaded, status_load = phase(player, 50, 0)
        watched, watch_load = phase(player, 0, 5)
        flood = Flood(player.port, FLOOD_ADDRESSES, FLOOD_SECONDS).wait()
        player.stop()
        exact = byte_exact(heard_sound(recorder.stop()), folder)
    per_request_us = (loaded - alone) / max(status_load.answered, 1) * 1e6
    per_watcher = (watched - alone) / 5 / SECONDS * 100
    print('RESULT\tremote: player alone, CPU\t%.2f %%\t-\t-\t-\t-' % (alone / SECONDS * 100))
    print('RESULT\tremote: CPU per status request\t%.0f us\t-\t-\t-\t%s' % (
        per_request_us, 'answered %d, failed %d' % (status_load.answered, status_load.failed)))
    print('RESULT\tremote: CPU per live watcher\t%.3f %%\t-\t-\t-\t%d events' % (
        per_watcher, watch_load.events))
    in_all, busiest = flood.per_minute()
    print('RESULT\tremote: guesses a minute under a flood, in all\t%.0f\t-\t-\t-\t%d addresses, '
          '%d turned away, operator %s' % (in_all, FLOOD_ADDRESSES, flood.refused,
                                           'served' if set(flood.operator) == {200} else 'REFUSED'))
    print('RESULT\tremote: guesses a minute under a flood, busiest address\t%.0f\t-\t-\t-\t-'
          % busiest)
    print('RESULT\tremote: sound under load\t%s\t-\t-\tbyte-exact\t%s' % (
        'byte-exact' if exact else 'DIFFERS', 'yes' if exact else 'NO'))
    full_playlist_phase()


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""The remote's cost: the headless player playing with --remote, first alone, then under 50 clients
asking for the status ten times a second, then with 5 live watchers, then under 30 s of wrong
sign-ins from 200 loopback addresses at once; prints the CPU per status request and per watcher
and second above the player alone, the guesses checked per minute in all and from the busiest
address under the flood, and whether the sound stayed byte-exact.
Usage: remote_bench.py HEADLESS SECONDS-PER-PHASE (with PULSE_SERVER set)."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'remote'))
from remote_client import Flood, Folder, Load, Player, Recorder, heard_sound  # noqa: E402

HEADLESS, SECONDS = sys.argv[1], float(sys.argv[2])
FLOOD_SECONDS, FLOOD_ADDRESSES = 30, 200


def phase(player, clients, watchers):
    before = player.cpu_seconds()
    if clients or watchers:
        load = Load(player.port, clients, watchers, SECONDS).wait()
    else:
        time.sleep(SECONDS)
        load = None
    return player.cpu_seconds() - before, load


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
        sound = heard_sound(recorder.stop())
        one_round = folder.a + folder.b
        exact = sound == (one_round * (len(sound) // len(one_round) + 2))[:len(sound)]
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


if __name__ == '__main__':
    main()

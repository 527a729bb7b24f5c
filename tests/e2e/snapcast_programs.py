#!/usr/bin/python3
"""The headless player's Snapcast output as a service meets it. Against a TCP source that stops
reading with the connection open (a stand-in, and a private snapserver stopped by SIGSTOP), the
player sleeps, names the output lost and goes on with the rotation once the source reads again.
With a resolver that never answers (in a mount namespace of the test's own, a resolv.conf naming a
loopback address where a socket swallows every query), SIGTERM and the remote still answer and
blocks still come back. At the server buffers users give (300 ms, Snapcast's default 1000 ms,
2000 and 3000 ms; side by side), two rooms of a private snapserver play the rotation byte for byte
for more than 20 s, and the remote's heard point is what they play. At half volume the rooms hear
every sample at the mixer's 50 %, and a change from the remote ramps with no click.
Usage: snapcast_programs.py HEADLESS [TEST...] (as root, for the mount namespace)."""
import json
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'remote'))
from remote_client import BLOCK, Folder, Player, bearer, request, wav

HEADLESS = sys.argv[1]
HANG = 30  # seconds: only a hang is this slow


def wait_for(condition, what, timeout=HANG):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError('never: ' + what)
        time.sleep(0.05)


class TcpSource:
    """A Snapcast TCP source in server mode on a loopback port: keeps what each connection sends,
    and while paused reads nothing, the connection left open."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.connections = []  # what each sent, oldest first
        self.paused = threading.Event()
        self.closing = False
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.accept)]
        self.threads[0].start()

    def accept(self):
        self.listener.settimeout(0.1)
        while not self.closing:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                continue
            with self.lock:
                self.connections.append(bytearray())
                received = self.connections[-1]
            thread = threading.Thread(target=self.read, args=(connection, received))
            self.threads.append(thread)
            thread.start()

    def read(self, connection, received):
        connection.settimeout(0.1)
        with connection:
            while not self.closing:
                if self.paused.is_set():
                    time.sleep(0.05)
                    continue
                try:
                    chunk = connection.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    return
                if not chunk:
                    return
                with self.lock:
                    received += chunk

    def sizes(self):
        with self.lock:
            return [len(received) for received in self.connections]

    def last(self):
        with self.lock:
            return bytes(self.connections[-1]) if self.connections else b''

    def close(self):
        self.closing = True
        for thread in self.threads:
            thread.join()
        self.listener.close()


class SwallowingNameServer:
    """A name server on a loopback address of its own that takes every query and answers none."""

    def __init__(self):
        self.address = '127.%d.%d.53' % (os.getpid() % 250 + 1, os.getpid() // 250 % 250 + 1)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((self.address, 53))
        self.socket.settimeout(0.1)
        self.queries = 0
        self.closing = False
        self.thread = threading.Thread(target=self.swallow)
        self.thread.start()

    def swallow(self):
        while not self.closing:
            try:
                self.socket.recv(4096)
                self.queries += 1
            except socket.timeout:
                pass

    def close(self):
        self.closing = True
        self.thread.join()
        self.socket.close()


def thread_cpu_ticks(pid):
    """Each thread's CPU time in clock ticks, by thread id."""
    ticks = {}
    for task in os.listdir('/proc/%d/task' % pid):
        try:
            with open('/proc/%d/task/%s/stat' % (pid, task)) as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
        except FileNotFoundError:
            continue
        ticks[task] = int(fields[11]) + int(fields[12])
    return ticks


def plays_again(played, size_before, rounds):
    """Whether a room has played two seconds since its file held `size_before` bytes (or since it
    began its file anew), and the last of them is sound from the rotation."""
    new = len(played) - size_before if len(played) >= size_before else len(played)
    end = len(played) - len(played) % 4
    return new >= 2 * BLOCK and played[end - 64:end] != bytes(64) and rounds.find(
        played[end - BLOCK:end - BLOCK + 64]) >= 0


def in_rotation(sent, rotation):
    """How many bytes of `sent` follow on in the rotation from where its first bytes stand."""
    rounds = rotation * (len(sent) // len(rotation) + 2)
    start = rounds.find(sent[:64])
    if start < 0:
        return 0
    matched = 0
    while matched < len(sent) and sent[matched] == rounds[start + matched]:
        matched += 1
    return matched


class SnapcastOutput(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.folder = Folder(self.temp.name)
        self.rotation = self.folder.a + self.folder.b

    def tearDown(self):
        self.temp.cleanup()

    # The real server, stopped by a signal: the rooms' clients fall out of step meanwhile and
    # drop or repeat frames to catch up, so here the sound is followed, not compared byte for byte.
    def test_a_snapserver_stopped_with_its_connection_open_is_lost_and_played_again(self):
        rooms = Rooms(self.folder, 300, tcp=True)
        player = Player(HEADLESS, self.folder, extra=(
            '--output', 'snapcast:tcp://127.0.0.1:%d?buffer=300' % rooms.tcp_port))
        try:
            wait_for(lambda: len(sound_of(rooms.played(0))[1]) >= 2 * BLOCK, 'two seconds heard')
            server = rooms.processes[0]
            os.kill(server.pid, signal.SIGSTOP)
            busiest, window = self.busiest_thread_until(
                player, lambda: 'has taken nothing' in player.errors())
            self.assertLess(busiest, 0.1 * window, 'a thread spun while the server read nothing')
            sizes_at_return = [len(rooms.played(room)) for room in (0, 1)]
            os.kill(server.pid, signal.SIGCONT)
            rounds = self.rotation * 8
            for room in (0, 1):
                wait_for(lambda: plays_again(rooms.played(room), sizes_at_return[room], rounds),
                         'room %d playing the rotation again' % (room + 1))
        finally:
            self.assertEqual(player.stop(), 0)
            rooms.close()

    def busiest_thread_until(self, player, condition):
        """The CPU ticks of the player's busiest thread until `condition`, and the ticks passed."""
        ticks_before = thread_cpu_ticks(player.process.pid)
        started = time.monotonic()
        wait_for(condition, 'the output named lost')
        took = time.monotonic() - started
        ticks_after = thread_cpu_ticks(player.process.pid)
        busiest = max(ticks_after[t] - ticks_before.get(t, 0) for t in ticks_after)
        print('[ figures  ] lost %.1f s after the source stopped reading; the busiest thread used '
              '%d of %d clock ticks meanwhile' % (took, busiest, took * os.sysconf('SC_CLK_TCK')))
        return busiest, took * os.sysconf('SC_CLK_TCK')

    def test_a_source_that_stops_reading_is_lost_without_spinning_and_then_played_again(self):
        source = TcpSource()
        player = Player(HEADLESS, self.folder,
                        extra=('--output', 'snapcast:tcp://127.0.0.1:%d?buffer=300' % source.port))
        try:
            wait_for(lambda: sum(source.sizes()) >= 2 * BLOCK, 'two blocks sent')
            source.paused.set()
            busiest, window = self.busiest_thread_until(
                player, lambda: 'has taken nothing' in player.errors())
            # A thread that spins uses every tick it gets; load can only lower what a sleeper uses.
            self.assertLess(busiest, 0.1 * window, 'a thread spun while the source read nothing')

            connections = len(source.sizes())
            source.paused.clear()
            wait_for(lambda: len(source.sizes()) > connections and source.sizes()[-1] >= 3 * BLOCK,
                     'three blocks on a new connection')
            sent = source.last()
            matched = in_rotation(sent, self.rotation)
            print('[ figures  ] after the source read again: %d bytes of the rotation in order on '
                  'connection %d' % (matched, len(source.sizes())))
            self.assertEqual(matched, len(sent), 'the rotation did not go on in order')
        finally:
            self.assertEqual(player.stop(), 0)
            source.close()

    def player_in_own_namespace(self, name, port, hosts):
        """The player with a resolv.conf naming the swallowing server, and its own hosts file."""
        self.folder.write('resolv.conf', ('nameserver %s\noptions timeout:30 attempts:5\n'
                                          % self.name_server.address).encode())
        self.folder.write('hosts', hosts.encode())
        mount = ('mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/hosts && '
                 'shift 2 && exec "$@"')
        wrapper = ('unshare', '-m', '--propagation', 'private', 'sh', '-c', mount, 'sh',
                   self.folder.path('resolv.conf'), self.folder.path('hosts'))
        return Player(HEADLESS, self.folder, wrapper=wrapper,
                      extra=('--output', 'snapcast:tcp://%s:%d?buffer=300' % (name, port)))

    def expect_answers_and_a_prompt_stop(self, player):
        """The remote answers and SIGTERM ends the player while a query waits unanswered."""
        status, _, body = request(player.port, 'GET', '/api/status', headers=bearer(),
                                  timeout=HANG)
        self.assertEqual(status, 200, body)
        queries = self.name_server.queries
        self.assertEqual(player.stop(), 0)
        self.assertGreater(queries, 0, 'the name server was never asked')

    @unittest.skipUnless(os.geteuid() == 0, 'a mount namespace needs root')
    def test_a_name_that_never_resolves_holds_up_neither_the_remote_nor_stop(self):
        self.name_server = SwallowingNameServer()
        source = TcpSource()
        try:
            player = self.player_in_own_namespace('nowhere.sonrel.test', source.port,
                                                  '127.0.0.1 localhost\n')
            wait_for(lambda: 'waiting for the Snapcast TCP source nowhere.sonrel.test:' in
                     player.errors(), 'the wait for the Snapcast server')
            wait_for(lambda: self.name_server.queries > 0, 'a query')
            self.expect_answers_and_a_prompt_stop(player)
        finally:
            player.stop()
            source.close()
            self.name_server.close()

    @unittest.skipUnless(os.geteuid() == 0, 'a mount namespace needs root')
    def test_a_resolver_that_stops_answering_leaves_the_blocks_in_time(self):
        self.name_server = SwallowingNameServer()
        source = TcpSource()
        try:
            player = self.player_in_own_namespace(
                'snapcast.sonrel.test', source.port,
                '127.0.0.1 localhost\n127.0.0.1 snapcast.sonrel.test\n')
            wait_for(lambda: sum(source.sizes()) >= 2 * BLOCK, 'two blocks sent')
            # The name goes from the hosts file and the source goes: a reconnect must ask the
            # name server, which never answers.
            self.folder.write('hosts', b'127.0.0.1 localhost\n')
            source.close()
            wait_for(lambda: 'sound server lost' in player.errors(), 'the output named lost')
            wait_for(lambda: self.name_server.queries > 0, 'a query')
            entries = len(player.lines())
            wait_for(lambda: len(player.lines()) >= entries + 3,
                     'three more entries while the query waits')
            self.expect_answers_and_a_prompt_stop(player)
        finally:
            player.stop()
            self.name_server.close()


def nonzero_samples(size, seed):
    """Bytes with no zero in them, so that no stretch of the sound looks like silence."""
    return bytes(byte or 1 for byte in random.Random(seed).randbytes(size))


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def file_size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


class Rooms:
    """A private snapserver reading a pipe, with `buffer_ms` (None: its own default, and its own
    default codec), and two clients that write what they play to files."""

    def __init__(self, folder, buffer_ms, tcp=False):
        self.folder, self.port, self.tcp_port = folder, free_port(), free_port()
        self.fifo = folder.path('fifo')
        codec = '' if buffer_ms is None else '&codec=pcm'
        source = ('tcp://127.0.0.1:%d?name=tcp&mode=server' % self.tcp_port if tcp else
                  'pipe://%s?name=pipe' % self.fifo)
        folder.write('snapserver.conf', (
            '[server]\ndatadir = %s\nthreads = 1\n[http]\nenabled = false\n[tcp]\n'
            'enabled = false\n[stream]\nbind_to_address = 127.0.0.1\nport = %d\n'
            'source = %s&sampleformat=44100:16:2%s\n%s'
            '[logging]\nsink = file:%s\n' % (
                folder.root, self.port, source, codec,
                '' if buffer_ms is None else 'buffer = %d\n' % buffer_ms,
                folder.path('snapserver.log'))).encode())
        self.processes = [subprocess.Popen(['snapserver', '-c', folder.path('snapserver.conf')],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        wait_for(self.accepts, 'the snapserver listening')
        self.files = [folder.path('room%d.raw' % room) for room in (1, 2)]
        for room, path in enumerate(self.files):
            self.processes.append(subprocess.Popen(
                ['snapclient', '-h', '127.0.0.1', '-p', str(self.port), '--hostID',
                 'room%d' % room, '--player', 'file:filename=' + path, '--mixer', 'none',
                 '--logsink', 'file:' + path + '.log'],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: all(file_size(path) > 0 for path in self.files), 'the rooms playing')

    def accepts(self):
        with socket.socket() as probe:
            return probe.connect_ex(('127.0.0.1', self.port)) == 0

    def played(self, room):
        with open(self.files[room], 'rb') as played:
            return played.read()

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait(10)


def sound_of(played):
    """Where the sound starts in what a room played, and the sound up to its last byte."""
    start = next((i for i, byte in enumerate(played) if byte), len(played))
    start -= start % 4
    return start, played[start:len(played.rstrip(b'\0'))]


def common_length(a, a_at, b, b_at):
    """How many bytes from a[a_at:] and b[b_at:] are alike."""
    length, step = 0, 65536
    while step >= 1:
        while (a_at + length + step <= len(a) and b_at + length + step <= len(b) and
               a[a_at + length:a_at + length + step] == b[b_at + length:b_at + length + step]):
            length += step
        step //= 2
    return length


CLIENT_STEP_FRAMES = 4  # the most a client's step back into time adds or drops at once
# What must follow a step for it to be one: a client under load steps every 50 to 100 ms.
CLIENT_STEP_FOLLOWED_BYTES = BLOCK // 50
# A client whose first chunk comes after its time drops what is past; seen: 6 ms.
CLIENT_LATE_START_BYTES = BLOCK // 10
# Once the stream ends, a client plays out the end of its buffer as it will; seen: 7.5 ms that were
# not the rotation's, after all before them was exact.
CLIENT_END_BYTES = BLOCK // 10


def walk(sound, rotation):
    """Follows a room's sound through the rotation: (bytes alike, the client's corrections as
    frames added (+) or dropped (-), where the sound left the rotation or None, where in the
    rotation it began). A client that falls out of step with the server's time adds or drops a
    frame or two, never more at once."""
    probe = sound[:256]  # of the rotation's noise, found in one place only
    begun = rotation.find(probe, 0, CLIENT_LATE_START_BYTES + len(probe))
    if begun < 0 or begun % 4:
        return 0, [], 0, None
    at, expected, alike = 0, begun, 0
    corrections = []
    while True:
        same = common_length(sound, at, rotation, expected)
        at, expected, alike = at + same, expected + same, alike + same
        if at >= len(sound) or expected >= len(rotation):
            return alike, corrections, None, begun
        step = next((frames for frames in range(-CLIENT_STEP_FRAMES, CLIENT_STEP_FRAMES + 1)
                     if frames and common_length(sound, at + 4 * max(frames, 0), rotation,
                                                 expected + 4 * max(-frames, 0)) >=
                     CLIENT_STEP_FOLLOWED_BYTES),
                    None)
        if step is None:
            return alike, corrections, at, begun
        corrections.append(step)
        at, expected = at + 4 * max(step, 0), expected + 4 * max(-step, 0)


class RoomsAtTheServersBuffers(unittest.TestCase):
    """At each buffer a Snapcast server may be given, its default among them, both rooms play the
    rotation byte for byte with no gap for more than 20 s (from where each client began, and to
    where the stream ended), what the remote shows as heard is what the rooms play, and SIGTERM
    silences them within the server's buffer. The buffers run side by side, each with its server,
    rooms and player."""
    SECONDS = 22
    BUFFERS = (None, 300, 2000, 3000)  # None: the server's default and the player's, 1000 ms

    def test_every_buffer_plays_both_rooms_exactly_and_shows_what_they_play(self):
        with tempfile.TemporaryDirectory() as root:
            a, b = nonzero_samples(1500000, 31), nonzero_samples(1300000, 32)
            with open(os.path.join(root, 'a.wav'), 'wb') as out:
                out.write(wav(a))
            with open(os.path.join(root, 'b.wav'), 'wb') as out:
                out.write(wav(b))
            results = {}
            threads = [threading.Thread(target=self.play, args=(root, buffer_ms, a, b, results))
                       for buffer_ms in self.BUFFERS]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            for buffer_ms in self.BUFFERS:
                with self.subTest(buffer_ms=buffer_ms):
                    result = results[buffer_ms]
                    self.assertNotIn('error', result, result.get('error'))
                    self.check(buffer_ms or 1000, result, a + b)

    def play(self, root, buffer_ms, a, b, results):
        os.makedirs(os.path.join(root, str(buffer_ms)))
        folder = Folder(os.path.join(root, str(buffer_ms)))
        rooms = player = None
        try:
            rooms = Rooms(folder, buffer_ms)
            output = rooms.fifo + ('' if buffer_ms is None else '?buffer=%d' % buffer_ms)
            player = Player(HEADLESS, folder, extra=('--output', 'snapcast:' + output),
                            files=[os.path.join(root, 'a.wav'), os.path.join(root, 'b.wav')])
            lags = []
            deadline = time.monotonic() + self.SECONDS + HANG
            while True:
                first, sound = sound_of(rooms.played(0))
                if len(sound) >= self.SECONDS * BLOCK or time.monotonic() > deadline:
                    break
                if sound:
                    lags.append(self.heard_lag(player, rooms, first, len(a), len(a) + len(b)))
                time.sleep(1)
            stopped_at = file_size(rooms.files[0])
            results[buffer_ms] = {'code': player.stop(), 'lags': [l for l in lags if l is not None]}
            time.sleep((buffer_ms or 1000) / 1000 + 2)
            results[buffer_ms]['rooms'] = [rooms.played(room) for room in (0, 1)]
            results[buffer_ms]['stopped_at'] = stopped_at
        except Exception as error:  # noqa: BLE001 - said by the main thread's assertion
            results[buffer_ms] = {'error': repr(error)}
        finally:
            if player:
                player.stop()
            if rooms:
                rooms.close()

    @staticmethod
    def heard_lag(player, rooms, first, a_bytes, round_bytes):
        """How far the heard point the remote shows is ahead of what room 1 plays, in bytes."""
        before = file_size(rooms.files[0])
        status, _, body = request(player.port, 'GET', '/api/status', headers=bearer())
        after = file_size(rooms.files[0])
        heard = json.loads(body).get('heard') if status == 200 else None
        if not heard:
            return None
        shown = (0 if heard['index'] == 0 else a_bytes) + heard['positionBytes']
        playing = ((before + after) // 2 - first) % round_bytes
        return (shown - playing + round_bytes // 2) % round_bytes - round_bytes // 2

    def check(self, buffer_ms, result, one_round):
        self.assertEqual(result['code'], 0)
        rotation = one_round * 2
        rooms = []
        for room, played in enumerate(result['rooms']):
            first, sound = sound_of(played)
            alike, corrections, left_at, begun = walk(sound, rotation)
            after_stop = first + len(sound) - result['stopped_at']
            # The client's own end of a stream the player stopped, not the player's sound.
            if (left_at is not None and len(sound) - left_at <= CLIENT_END_BYTES and
                    first + left_at >= result['stopped_at']):
                print('[ figures  ] buffer %d ms, room %d: the client played %.1f ms after the '
                      'end that were not the rotation' % (
                          buffer_ms, room + 1, (len(sound) - left_at) * 1000 / BLOCK))
                left_at = None
            print('[ figures  ] buffer %d ms, room %d: %.1f s played from %.1f ms in, %d bytes '
                  'exact of %d, the client stepped %s frames; sound for %d ms after SIGTERM' % (
                      buffer_ms, room + 1, len(sound) / BLOCK, (begun or 0) * 1000 / BLOCK,
                      alike, len(sound), corrections or 'no', after_stop * 1000 // BLOCK))
            rooms.append((len(sound), left_at, after_stop))
        lags_ms = [lag * 1000 // BLOCK for lag in result['lags']]
        print('[ figures  ] buffer %d ms: heard point shown minus what room 1 plays, ms: %s'
              % (buffer_ms, lags_ms))
        for length, left_at, after_stop in rooms:
            self.assertGreaterEqual(length, self.SECONDS * BLOCK, 'the room played too little')
            self.assertIsNone(left_at, 'the room left the rotation at byte %s' % left_at)
            self.assertLessEqual(after_stop, (buffer_ms + 1000) * BLOCK // 1000,
                                 'sound went on longer than the server buffers')
        self.assertTrue(lags_ms, 'the remote showed nothing heard')
        self.assertLessEqual(max(abs(lag) for lag in lags_ms), 500,
                             'what is shown as heard is not what the rooms play')


class RoomsAtAVolume(unittest.TestCase):
    """The player scales what a Snapcast source gets: at --volume 50 both rooms hear each sample at
    the mixer's 50 % (a gain of 0x2000 / 0xFFFF, dithered), and a change to full volume from the
    remote ramps: no millisecond's gain stands more than a quarter of the change from the one
    before, and at full volume the rooms play the file's own samples."""
    LEFT, RIGHT = 16000, -16000
    HALF = 0x2000 / 0xFFFF

    def test_the_rooms_hear_the_volume_and_a_change_of_it_ramped(self):
        with tempfile.TemporaryDirectory() as root:
            folder = Folder(root)
            folder.write('level.wav', wav(struct.pack('<hh', self.LEFT, self.RIGHT) * 44100))
            rooms = Rooms(folder, 300)
            player = Player(HEADLESS, folder, files=[folder.path('level.wav')], extra=(
                '--volume', '50', '--output', 'snapcast:' + rooms.fifo + '?buffer=300'))
            try:
                wait_for(lambda: len(sound_of(rooms.played(0))[1]) >= 3 * BLOCK,
                         'three seconds in the rooms')
                status, _, body = request(player.port, 'POST', '/api/volume', {'percent': 100},
                                          headers=bearer())
                self.assertEqual(status, 200, body)
                self.assertEqual(json.loads(body)['volume'], 100)
                wait_for(lambda: self.full_at_end(rooms.played(0)) and
                         self.full_at_end(rooms.played(1)), 'the rooms at full volume')
            finally:
                self.assertEqual(player.stop(), 0)
                rooms.close()
            for room in (0, 1):
                with self.subTest(room=room):
                    self.check(sound_of(rooms.played(room))[1])

    def full_at_end(self, played):
        _, sound = sound_of(played)
        return len(sound) >= BLOCK and sound[-BLOCK // 2:] == struct.pack(
            '<hh', self.LEFT, self.RIGHT) * (BLOCK // 8)

    def check(self, sound):
        frames = struct.unpack('<%dh' % (len(sound) // 2), sound[:len(sound) // 4 * 4])
        lefts, rights = frames[0::2], frames[1::2]
        gains = [sum(lefts[at:at + 44]) / (44 * self.LEFT) for at in range(0, len(lefts) - 44, 44)]
        change = 1 - self.HALF
        jumps = [abs(b - a) for a, b in zip(gains, gains[1:])]
        self.assertLessEqual(max(jumps), change / 4, 'a click in the change')
        changed = next(ms for ms, gain in enumerate(gains) if gain > self.HALF + change / 2)
        half = changed * 44 - 44 * 30  # up to where the ramp began
        self.assertGreater(half, 2 * 44100)
        for left, right in zip(lefts[:half], rights[:half]):
            self.assertLessEqual(abs(left - self.LEFT * self.HALF), 1.5)
            self.assertLessEqual(abs(right - self.RIGHT * self.HALF), 1.5)
        after = (changed + 30) * 44
        self.assertEqual(set(lefts[after:]), {self.LEFT})
        self.assertEqual(set(rights[after:]), {self.RIGHT})


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)

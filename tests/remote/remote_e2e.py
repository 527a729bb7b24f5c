#!/usr/bin/python3
"""The remote as scripts and intruders meet it: sonrel-headless with --remote on the private sound
server, asked wrongly, flooded and loaded, while the monitor's recording must stay byte-exact; and
both programs opening no socket at all without --remote.
Usage: remote_e2e.py HEADLESS WINDOW (with PULSE_SERVER set to the private server)."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remote_client import (BLOCK, Folder, Load, Player, Recorder, bearer, heard_sound, parse,
                           read_all, request)

HEADLESS, WINDOW = sys.argv[1], sys.argv[2]


def listening_sockets(pid):
    """The TCP sockets the process holds, from its file descriptors and the kernel's tables."""
    inodes = set()
    for fd in os.listdir('/proc/%d/fd' % pid):
        target = os.readlink('/proc/%d/fd/%s' % (pid, fd)) if os.path.exists(
            '/proc/%d/fd/%s' % (pid, fd)) else ''
        if target.startswith('socket:['):
            inodes.add(target[8:-1])
    found = []
    for table in ('tcp', 'tcp6'):
        with open('/proc/%d/net/%s' % (pid, table)) as rows:
            for row in rows.readlines()[1:]:
                fields = row.split()
                if fields[9] in inodes:
                    found.append(fields[1])
    return found


class RemoteUnderAttack(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.folder = Folder(self.temp.name)

    def tearDown(self):
        self.temp.cleanup()

    def test_refusals_floods_and_load_leave_the_sound_byte_exact(self):
        recorder = Recorder(self.folder.path('recording'))
        player = Player(HEADLESS, self.folder)
        port = player.port
        try:
            self.wrong_passwords_are_401_and_slower_each_time(port)
            self.changes_need_a_token_or_the_bearer(port)
            self.names_out_of_the_lists_folder_are_404(port)
            self.oversized_requests_are_refused(port)
            self.idle_connections_are_bounded_per_address(port)
            self.garbage_is_refused(port)
            load = Load(port, clients=50, watchers=5, seconds=float(os.environ.get(
                'SONREL_REMOTE_LOAD_SECONDS', '5'))).wait()
            self.assertEqual(load.failed, 0)
            self.assertGreater(load.answered, 50 * 10 * load.seconds * 0.5)
            self.assertGreater(load.events, 0)
            status, _, _ = request(port, 'GET', '/api/status', headers=bearer())
            self.assertEqual(status, 200)
        finally:
            self.assertEqual(player.stop(), 0)
            recording = recorder.stop()
        self.assert_rounds_byte_exact(recording)

    def test_a_full_list_opened_and_fetched_by_many_leaves_the_sound_byte_exact(self):
        full = 32768
        # The playlist's a.wav and b.wav go on alternating through the list's entries.
        names = [self.folder.path('a.wav'), self.folder.path('b.wav')] * ((full - 2) // 2)
        self.folder.write('lists/full.lst', ''.join(name + '\r\n' for name in names).encode())
        recorder = Recorder(self.folder.path('recording'))
        player = Player(HEADLESS, self.folder)
        port = player.port
        try:
            status, _, body = request(port, 'POST', '/api/open', {'list': 'full.lst'},
                                      headers=bearer())
            self.assertEqual((status, json.loads(body)['count']), (200, full), body)
            whole = self.playlist(port, '')
            self.assertEqual((len(whole['entries']), whole['total']), (full, full))
            paged = []
            for start in range(0, full, 5000):
                page = self.playlist(port, '?from=%d&count=5000' % start)
                self.assertEqual((page['from'], page['total']), (start, full))
                paged += page['entries']
            self.assertEqual(paged, whole['entries'])
            self.assertEqual(self.playlist(port, '?from=32760&count=100')['entries'],
                             whole['entries'][32760:])
            self.assertEqual(request(port, 'GET', '/api/playlist?from=-1', headers=bearer())[0],
                             400)
            answers = []
            stop_at = time.monotonic() + float(os.environ.get('SONREL_REMOTE_LOAD_SECONDS', '5'))

            def fetch():
                while time.monotonic() < stop_at:
                    status, _, body = request(port, 'GET', '/api/playlist', headers=bearer())
                    answers.append((status, len(body)))

            clients = [threading.Thread(target=fetch) for _ in range(32)]
            for client in clients:
                client.start()
            for client in clients:
                client.join()
            self.assertGreater(len(answers), 32)
            self.assertEqual(set(answers), {(200, answers[0][1])})
        finally:
            self.assertEqual(player.stop(), 0)
            recording = recorder.stop()
        self.assert_rounds_byte_exact(recording)

    def playlist(self, port, query):
        status, _, body = request(port, 'GET', '/api/playlist' + query, headers=bearer())
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def assert_rounds_byte_exact(self, recording):
        sound = heard_sound(recording)
        one_round = self.folder.a + self.folder.b
        expected = (one_round * (len(sound) // len(one_round) + 2))[:len(sound)]
        self.assertGreater(len(sound), 5 * BLOCK, 'too little was heard')
        first_difference = next((i for i in range(len(sound)) if sound[i] != expected[i]), None)
        self.assertIsNone(first_difference, 'the sound differs at byte %s' % first_difference)

    def wrong_passwords_are_401_and_slower_each_time(self, port):
        # Lower bounds only: the answers wait at least this long, however loaded the machine.
        for least_seconds in (0.25, 0.5, 1.0):
            started = time.monotonic()
            status, _, _ = request(port, 'POST', '/api/login', {'password': 'guess'},
                                   source='127.0.0.3')
            self.assertEqual(status, 401)
            self.assertGreaterEqual(time.monotonic() - started, least_seconds)
        status, _, _ = request(port, 'GET', '/api/status',
                               headers={'Authorization': 'Bearer guess'}, source='127.0.0.4')
        self.assertEqual(status, 401)

    def changes_need_a_token_or_the_bearer(self, port):
        status, headers, _ = request(port, 'POST', '/api/login', {'password': 'correct horse'})
        self.assertEqual(status, 200)
        cookie = headers['set-cookie'][0].split(';')[0]
        self.assertEqual(request(port, 'POST', '/api/new', headers={'Cookie': cookie})[0], 403)
        self.assertEqual(request(port, 'POST', '/api/new')[0], 401)
        status, _, body = request(port, 'POST', '/api/new', headers=bearer())
        self.assertEqual((status, b'not cleared while it plays' in body), (409, True))

    def names_out_of_the_lists_folder_are_404(self, port):
        before = request(port, 'GET', '/api/playlist', headers=bearer())[2]
        for name in ('../outside.lst', '..', self.folder.path('outside.lst'), '..%2Foutside.lst',
                     'link.lst', 'lists/../../outside.lst'):
            self.assertEqual(request(port, 'POST', '/api/open', {'list': name},
                                     headers=bearer())[0], 404, name)
        self.assertEqual(request(port, 'POST', '/api/open', b'{"list": "..\\u002foutside.lst"}',
                                 headers=bearer())[0], 404)
        self.assertEqual(request(port, 'GET', '/api/playlist', headers=bearer())[2], before)

    def oversized_requests_are_refused(self, port):
        status, _, _ = request(port, 'GET', '/api/status', headers={'X-Big': 'a' * 40000})
        self.assertIn(status, (413, 431))
        status, _, _ = request(port, 'POST', '/api/seek', b'{"seconds": 5}' + b' ' * 5000,
                               headers=bearer())
        self.assertEqual(status, 413)
        # A body in chunks past the limit: the connection is closed, nothing answered.
        with socket.create_connection(('127.0.0.1', port), timeout=10) as connection:
            connection.sendall(b'POST /api/seek HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked'
                               b'\r\n\r\n' + b'1000\r\n' + b'x' * 4096 + b'\r\n' + b'1000\r\n'
                               + b'x' * 4096 + b'\r\n')
            self.assertIsNone(parse(read_all(connection))[0])

    def idle_connections_are_bounded_per_address(self, port):
        idle = []
        try:
            for _ in range(1000):
                idle.append(socket.create_connection(('127.0.0.1', port), timeout=10))
            time.sleep(1)
            # Others are still served while one address holds all it may.
            self.assertEqual(request(port, 'GET', '/api/status', headers=bearer(),
                                     source='127.0.0.2')[0], 200)
            closed = 0
            for connection in idle:
                connection.setblocking(False)
                try:
                    closed += connection.recv(1) == b''
                except (BlockingIOError, ConnectionResetError) as error:
                    closed += isinstance(error, ConnectionResetError)
            self.assertGreaterEqual(closed, 1000 - 64)
        finally:
            for connection in idle:
                connection.close()

    def garbage_is_refused(self, port):
        for seed in range(30):
            garbage = bytes((seed * 7919 + i * 104729) % 256 for i in range(2000))
            with socket.create_connection(('127.0.0.1', port), timeout=20) as connection:
                try:
                    connection.sendall(garbage + b'\r\n\r\n')
                    status = parse(read_all(connection))[0]
                except ConnectionResetError:
                    status = None
                self.assertIn(status, (None, 400, 404, 405, 413, 414, 431, 501, 505))


class NoRemoteNoSocket(unittest.TestCase):
    def test_without_remote_neither_program_opens_a_tcp_socket(self):
        with tempfile.TemporaryDirectory() as root:
            folder = Folder(root)
            environment = dict(os.environ, QT_QPA_PLATFORM='offscreen')
            for binary in (HEADLESS, WINDOW):
                with self.subTest(binary=binary):
                    process = subprocess.Popen([binary, '--play', folder.path('a.wav')],
                                               env=environment, stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    time.sleep(2)
                    try:
                        self.assertIsNone(process.poll())
                        self.assertEqual(listening_sockets(process.pid), [])
                    finally:
                        process.terminate()
                        process.wait(10)


class RefusedStarts(unittest.TestCase):
    def test_no_password_away_from_loopback_and_a_shared_password_file_exit_2(self):
        with tempfile.TemporaryDirectory() as root:
            folder = Folder(root)
            os.chmod(folder.path('password'), 0o644)
            cases = [(['--remote', '0.0.0.0:0'], 'needs --remote-password-file'),
                     (['--remote', '0', '--remote-password-file', folder.path('password')],
                      'readable by its owner only')]
            for args, message in cases:
                with self.subTest(args=args):
                    done = subprocess.run([HEADLESS, *args, folder.path('a.wav')],
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          text=True, timeout=20)
                    self.assertEqual(done.returncode, 2)
                    self.assertIn(message, done.stderr)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)

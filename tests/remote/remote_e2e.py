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
from remote_client import (BLOCK, PASSWORD, Flood, Folder, Load, Player, Recorder, bearer,
                           bearer_line, curl, heard_sound, make_certificate, parse, read_all,
                           request, sign_in)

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
            self.every_answer_is_nosniff_and_no_store(port)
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
            connection.sendall(b'POST /api/seek HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked'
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

    def every_answer_is_nosniff_and_no_store(self, port):
        def raw(head, body=b''):
            with socket.create_connection(('127.0.0.1', port), timeout=20) as connection:
                connection.sendall(head.encode() + b'\r\n\r\n' + body)
                return parse(read_all(connection))

        host = 'Host: 127.0.0.1:%d\r\nConnection: close' % port
        seek = 'POST /api/seek HTTP/1.1\r\n%s\r\n%s\r\nContent-Type: application/json\r\n' % (
            host, bearer_line())
        answers = [
            (request(port, 'GET', '/api/status'), 401),
            (request(port, 'GET', '/api/status', headers={'Host': 'attacker.example'}), 421),
            (raw('GET /api/status HTTP/1.1\r\nConnection: close'), 421),
            (raw('GET /api/status HTTP/1.1\r\n%s\r\nHost: attacker.example\r\n%s'
                 % (host, bearer_line())), 421),
            (request(port, 'GET', '/nothing'), 404),
            (request(port, 'GET', '/api/stop', headers=bearer()), 405),
            (request(port, 'POST', '/api/seek', b'{}' + b' ' * 5000, headers=bearer()), 413),
            (raw(seek + 'Content-Length: 14\r\nContent-Length: 2', b'{"seconds": 5}'), 400),
            (raw(seek + 'Content-Length: 14\r\nContent-Length: 14', b'{"seconds": 5}'), 400),
            (request(port, 'GET', '/api/status', headers=bearer()), 200),
            (request(port, 'GET', '/', headers=bearer()), 200),
        ]
        for (status, headers, body), expected in answers:
            with self.subTest(status=expected):
                self.assertEqual(status, expected, body)
                self.assertEqual(headers.get('x-content-type-options'), ['nosniff'])
                self.assertEqual(headers.get('cache-control'), ['no-store'])
        refused = next(answer for answer, expected in answers if expected == 405)
        self.assertEqual(refused[1].get('allow'), ['POST'])

    def garbage_is_refused(self, port):
        for seed in range(30):
            garbage = bytes((seed * 7919 + i * 104729) % 256 for i in range(2000))
            with socket.create_connection(('127.0.0.1', port), timeout=20) as connection:
                try:
                    connection.sendall(garbage + b'\r\n\r\n')
                    status = parse(read_all(connection))[0]
                except ConnectionResetError:
                    status = None
                self.assertIn(status, (None, 400, 404, 405, 413, 414, 421, 431, 501, 505))


class SlowClients(unittest.TestCase):
    """4 addresses with 64 sockets each that dribble a header line a second, and 256 live watchers
    that never read: the operator, signed in, is still answered, and the sound stays byte-exact."""

    def test_dribblers_and_silent_watchers_hold_no_slot_the_operator_needs(self):
        with tempfile.TemporaryDirectory() as root:
            folder = Folder(root)
            recorder = Recorder(folder.path('recording'))
            player = Player(HEADLESS, folder)
            held = []
            try:
                cookie = sign_in(player.port)
                head = 'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n' % player.port
                for address in range(4):
                    for _ in range(64):
                        connection = socket.create_connection(
                            ('127.0.0.1', player.port), timeout=10,
                            source_address=('127.0.50.%d' % (address + 1), 0))
                        connection.sendall(head.encode())
                        held.append(connection)
                dribblers = list(held)
                for address in range(4):
                    for _ in range(64):
                        connection = socket.create_connection(
                            ('127.0.0.1', player.port), timeout=10,
                            source_address=('127.0.60.%d' % (address + 1), 0))
                        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                        connection.sendall(('GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n'
                                            'Cookie: %s\r\n\r\n' % (player.port, cookie)).encode())
                        held.append(connection)
                answers = []
                for second in range(15):  # past the dribblers' deadline, at a line a second
                    for connection in dribblers:
                        try:
                            connection.sendall(b'X-Slow: %d\r\n' % second)
                        except OSError:
                            pass
                    started = time.monotonic()
                    status = request(player.port, 'GET', '/api/status',
                                     headers={'Cookie': cookie}, source='127.0.70.1')[0]
                    answers.append((status, time.monotonic() - started))
                    time.sleep(max(0.0, 1 - (time.monotonic() - started)))
                print('the operator among 256 dribblers and 256 silent watchers: answered in %s s'
                      % ', '.join('%.3f' % seconds for _, seconds in answers))
                self.assertEqual({status for status, _ in answers}, {200})
                let_go = 0
                for connection in dribblers:
                    connection.setblocking(False)
                    try:
                        let_go += parse(connection.recv(65536))[0] in (None, 408)
                    except (BlockingIOError, ConnectionResetError) as error:
                        let_go += isinstance(error, ConnectionResetError)
                self.assertEqual(let_go, len(dribblers), 'dribblers kept past their deadline')
            finally:
                for connection in held:
                    connection.close()
                self.assertEqual(player.stop(), 0)
                recording = recorder.stop()
            sound = heard_sound(recording)
            one_round = folder.a + folder.b
            expected = (one_round * (len(sound) // len(one_round) + 2))[:len(sound)]
            self.assertGreater(len(sound), 10 * BLOCK, 'too little was heard')
            self.assertEqual(sound, expected, 'the sound differs')


class SignInFlood(unittest.TestCase):
    """Wrong passwords from 200 loopback addresses at once: a couple of guesses a second get checked
    in all, an address already held back waits no less, and the operator's session is served
    throughout. SONREL_REMOTE_FLOOD_SECONDS sets the flood's length (bench/remote_bench.py floods
    for 30 s and prints the figures)."""

    def test_a_flood_from_many_addresses_is_bounded_in_all(self):
        seconds = float(os.environ.get('SONREL_REMOTE_FLOOD_SECONDS', '4'))
        with tempfile.TemporaryDirectory() as root:
            folder = Folder(root)
            player = Player(HEADLESS, folder)
            try:
                victim = '127.99.0.1'
                for _ in range(3):  # 250 ms, 500 ms and 1 s: the next waits 2 s
                    request(player.port, 'POST', '/api/login', {'password': 'guess'},
                            source=victim)
                victim_waits = []
                flood = Flood(player.port, 200, seconds)
                while time.monotonic() < flood.stop_at:
                    started = time.monotonic()
                    status = request(player.port, 'POST', '/api/login', {'password': 'guess'},
                                     source=victim)[0]
                    if status == 401:
                        victim_waits.append(time.monotonic() - started)
                    time.sleep(0.05)
                flood.wait()
                in_all, most = flood.per_minute()
                print('flood of %.0f s from 200 addresses: %.0f guesses a minute in all, %.0f from '
                      'the busiest address, %d turned away; the held-back address: %s'
                      % (seconds, in_all, most, flood.refused,
                         ', '.join('401 after %.2f s' % wait for wait in victim_waits)
                         or 'only 429'))
                self.assertEqual(flood.other, [])
                self.assertLessEqual(sum(flood.tried.values()), 20 + 2 * seconds + 2)
                self.assertTrue(all(wait >= 2.0 for wait in victim_waits), victim_waits)
                self.assertTrue(flood.operator and set(flood.operator) == {200}, flood.operator)
                failure_lines = [line for line in player.errors().splitlines()
                                 if 'failed sign-in' in line]
                self.assertLessEqual(len(failure_lines), 2 + seconds / 60, failure_lines)
            finally:
                self.assertEqual(player.stop(), 0)


class ForeignNamesAndPages(unittest.TestCase):
    """A page whose name was rebound to the player's address, and another site's page in the
    operator's browser, as curl plays them against the player without a password."""

    def test_a_rebound_name_and_another_sites_page_change_nothing(self):
        with tempfile.TemporaryDirectory() as root:
            folder = Folder(root)
            player = Player(HEADLESS, folder, password=False)
            url = player.url
            rebound = 'attacker.example:%d' % player.port
            jar = folder.path('cookies')
            try:
                for args in (['-H', 'Host: ' + rebound, '-H', 'Origin: http://' + rebound],
                             ['-H', 'Host:', '--http1.1'], ['-H', 'Host: 127.0.0.1:1']):
                    with self.subTest(args=args):
                        status, body = curl(url + 'api/session', *args)
                        self.assertEqual(status, 421)
                        self.assertIn('error', json.loads(body))
                deadline = time.monotonic() + 20
                while not json.loads(curl(url + 'api/status')[1])['playing']:
                    self.assertLess(time.monotonic(), deadline, 'never played')
                    time.sleep(0.1)
                self.assertEqual(curl(url + 'api/session', '-c', jar)[0], 200)
                csrf = json.loads(curl(url + 'api/session', '-b', jar)[1])['csrf']
                change = ['-b', jar, '-H', 'X-CSRF-Token: ' + csrf, '-X', 'POST']
                for args, status in (
                        (['-H', 'Host: ' + rebound], 421),
                        (['-H', 'Origin: http://attacker.example'], 403),
                        (['-H', 'Content-Type: text/plain', '-d', '{}'], 415)):
                    with self.subTest(args=args):
                        self.assertEqual(curl(url + 'api/stop', *change, *args)[0], status)
                        self.assertTrue(json.loads(curl(url + 'api/status')[1])['playing'])
                self.assertEqual(curl(url + 'api/stop', *change, '-H',
                                      'Origin: ' + url.rstrip('/'))[0], 200)
                self.assertFalse(json.loads(curl(url + 'api/status')[1])['playing'])
            finally:
                self.assertEqual(player.stop(), 0)


class Https(unittest.TestCase):
    """The remote over TLS as curl meets it, trusting the test's own CA: signed in with a Secure
    cookie, and plain HTTP on the same port refused."""

    def test_curl_signs_in_over_https_and_plain_http_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            folder = Folder(root)
            ca, cert, key = make_certificate(folder)
            player = Player(HEADLESS, folder,
                            extra=['--remote-tls-cert', cert, '--remote-tls-key', key])
            try:
                self.assertTrue(player.url.startswith('https://127.0.0.1:'), player.url)
                jar = folder.path('cookies')
                status, body = curl(player.url + 'api/login', '--cacert', ca, '-c', jar, '-H',
                                    'Content-Type: application/json', '-d',
                                    json.dumps({'password': PASSWORD}))
                self.assertEqual(status, 200)
                with open(jar) as cookies:
                    self.assertIn('#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE', cookies.read(),
                                  'the cookie is Secure')
                self.assertEqual(curl(player.url + 'api/status', '--cacert', ca, '-b', jar)[0], 200)
                csrf = json.loads(body)['csrf']
                self.assertEqual(curl(player.url + 'api/stop', '--cacert', ca, '-b', jar, '-H',
                                      'X-CSRF-Token: ' + csrf, '-X', 'POST')[0], 200)
                for args in (['http://127.0.0.1:%d/api/status' % player.port],
                             [player.url + 'api/status']):  # without the CA: not trusted
                    with self.subTest(args=args):
                        done = subprocess.run(['curl', '-s', '-o', '/dev/null', *args],
                                              capture_output=True, timeout=60)
                        self.assertNotEqual(done.returncode, 0)
            finally:
                self.assertEqual(player.stop(), 0)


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
    def test_no_password_away_from_loopback_shared_secret_files_and_a_fifo_exit_2(self):
        with tempfile.TemporaryDirectory() as root:
            folder = Folder(root)
            os.chmod(folder.path('password'), 0o644)
            os.mkfifo(folder.path('fifo'), 0o600)
            cases = [(['--remote', '0.0.0.0:0'], 'needs --remote-password-file'),
                     (['--remote', '0', '--remote-password-file', folder.path('password')],
                      'readable by its owner only'),
                     (['--remote', '0', '--remote-password-file', folder.path('fifo')],
                      'must be a regular file, not a FIFO'),
                     (['--remote', '0', '--remote-tls-cert', folder.path('password'),
                       '--remote-tls-key', folder.path('password')],
                      'the TLS key %s must be readable by its owner only' % folder.path('password'))]
            for args, message in cases:
                with self.subTest(args=args):
                    done = subprocess.run([HEADLESS, *args, folder.path('a.wav')],
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          text=True, timeout=20)
                    self.assertEqual(done.returncode, 2)
                    self.assertIn(message, done.stderr)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)

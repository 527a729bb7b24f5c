"""What the remote's process tests and its benchmark share: test sound files, the headless player
with --remote on the private sound server, a recording of that server's monitor, and HTTP clients
(plain sockets, so that nothing pools or retries behind the test's back)."""
import json
import os
import random
import socket
import struct
import subprocess
import threading
import time

BLOCK = 176400
PASSWORD = 'correct horse'


def wav(data):
    header = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(data), b'WAVE', b'fmt ', 16, 1, 2,
                         44100, BLOCK, 4, 16, b'data', len(data))
    return header + data


def samples(size, seed):
    """Bytes with no zero in them, so that no stretch of the sound looks like silence."""
    rng = random.Random(seed)
    return bytes(rng.randrange(1, 256) for _ in range(size))


class Folder:
    """Two entries, a lists folder with a list and a link out of it, a password file."""

    def __init__(self, root):
        self.root = root
        self.a, self.b = samples(2 * BLOCK + 40000, 1), samples(BLOCK + 8000, 2)
        self.write('a.wav', wav(self.a))
        self.write('b.wav', wav(self.b))
        os.makedirs(self.path('lists'))
        self.write('lists/b.lst', (self.path('b.wav') + '\r\n').encode())
        self.write('outside.lst', (self.path('a.wav') + '\r\n').encode())
        os.symlink(self.path('outside.lst'), self.path('lists/link.lst'))
        self.write('password', (PASSWORD + '\n').encode())
        os.chmod(self.path('password'), 0o600)

    def path(self, name):
        return os.path.join(self.root, name)

    def write(self, name, data):
        with open(self.path(name), 'wb') as out:
            out.write(data)


class Recorder:
    """The private server's monitor, recorded from before the player starts."""

    def __init__(self, path):
        self.path = path
        self.process = subprocess.Popen(
            ['parec', '--latency-msec=10', '--format=s16le', '--rate=44100', '--channels=2',
             '--raw', '-d', '@DEFAULT_MONITOR@', path], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(path) or os.path.getsize(path) == 0:
            if time.monotonic() > deadline:
                raise RuntimeError('the monitor delivers nothing')
            time.sleep(0.05)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        with open(self.path, 'rb') as recorded:
            return recorded.read()


def heard_sound(recording):
    """The recording from its first sound to its last, frames of silence around it cut off."""
    start = next((i for i, byte in enumerate(recording) if byte), len(recording))
    end = len(recording.rstrip(b'\0'))
    return recording[start - start % 4:end]


class Player:
    """sonrel-headless with the remote, started through `wrapper` if given; its first lines name
    the remote's address."""

    def __init__(self, binary, folder, extra=(), files=None, password=True, wrapper=()):
        self.out = open(folder.path('stdout'), 'w+')
        self.err = open(folder.path('stderr'), 'w+')
        args = [*wrapper, binary, '--play', '--remote', '127.0.0.1:0', '--remote-lists',
                folder.path('lists'), *extra]
        if password:
            args += ['--remote-password-file', folder.path('password')]
        args.append('--')
        args += files if files is not None else [folder.path('a.wav'), folder.path('b.wav')]
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.out,
                                        stderr=self.err)
        deadline = time.monotonic() + 20
        self.url = None
        while self.url is None:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError('no remote address: ' + self.errors())
            self.out.seek(0)
            for line in self.out.read().splitlines():
                if line.startswith(('Remote: http://', 'Remote: https://')):
                    self.url = line.split(' ', 1)[1]
            time.sleep(0.05)
        self.port = int(self.url.rstrip('/').rsplit(':', 1)[1])

    def errors(self):
        self.err.seek(0)
        return self.err.read()

    def lines(self):
        self.out.seek(0)
        return self.out.read().splitlines()

    def cpu_seconds(self):
        with open('/proc/%d/stat' % self.process.pid) as stat:
            fields = stat.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')

    def stop(self):
        """The exit code; once stopped, again gives the same."""
        if self.process.poll() is None:
            self.process.terminate()
        code = self.process.wait(10)
        self.out.close()
        self.err.close()
        return code


def request(port, method, path, body=None, headers=None, source='127.0.0.1', timeout=30):
    """One request on a fresh connection, a body sent as JSON: (status, headers, body)."""
    data = b'' if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    headers = dict({'Host': '127.0.0.1:%d' % port}, **(headers or {}))
    lines = ['%s %s HTTP/1.1' % (method, path), 'Connection: close']
    if body is not None:
        lines.append('Content-Length: %d' % len(data))
        if 'Content-Type' not in headers:
            lines.append('Content-Type: application/json')
    lines += ['%s: %s' % item for item in headers.items()]
    with socket.create_connection(('127.0.0.1', port), timeout=timeout,
                                  source_address=(source, 0)) as connection:
        connection.sendall(('\r\n'.join(lines) + '\r\n\r\n').encode() + data)
        return parse(read_all(connection))


def read_all(connection):
    chunks = []
    while True:
        chunk = connection.recv(65536)
        if not chunk:
            return b''.join(chunks)
        chunks.append(chunk)


def parse(answer):
    head, _, body = answer.partition(b'\r\n\r\n')
    lines = head.decode('latin-1').split('\r\n')
    if not lines[0].startswith('HTTP/1.1 '):
        return None, {}, answer
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(':')
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return int(lines[0].split()[1]), headers, body


def make_certificate(folder):
    """A CA of the test's own and a certificate it signed for 127.0.0.1 and localhost, as the
    README makes one: (the CA's file, the certificate's, the key's, owner-only)."""
    def openssl(*args):
        subprocess.run(['openssl', *args], check=True, capture_output=True, timeout=60)

    ca, cert, key = folder.path('ca.pem'), folder.path('cert.pem'), folder.path('key.pem')
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', folder.path('ca.key'),
            '-out', ca, '-days', '2', '-subj', '/CN=Sonrel test CA')
    openssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', folder.path('req.csr'),
            '-subj', '/CN=localhost')
    folder.write('ext', b'subjectAltName=DNS:localhost,IP:127.0.0.1\n')
    openssl('x509', '-req', '-in', folder.path('req.csr'), '-CA', ca, '-CAkey',
            folder.path('ca.key'), '-CAcreateserial', '-out', cert, '-days', '2', '-extfile',
            folder.path('ext'))
    os.chmod(key, 0o600)
    return ca, cert, key


def curl(url, *args):
    """curl as a user or a hostile device runs it: (status, body)."""
    done = subprocess.run(['curl', '-s', '-o', '-', '-w', '\n%{http_code}', *args, url],
                          capture_output=True, timeout=60, check=True)
    body, _, status = done.stdout.rpartition(b'\n')
    return int(status), body


def bearer():
    return {'Authorization': 'Bearer ' + PASSWORD}


def bearer_line():
    return 'Authorization: Bearer ' + PASSWORD


class Crowd:
    """Threads that each run a loop of the crowd's until stop_at, a number of seconds on."""

    def __init__(self, port, seconds, loops):
        self.port, self.seconds = port, seconds
        self.lock = threading.Lock()
        self.stop_at = time.monotonic() + seconds
        self.threads = [threading.Thread(target=loop, args=args) for loop, args in loops]
        for thread in self.threads:
            thread.start()

    def wait(self):
        for thread in self.threads:
            thread.join()
        return self


class Load(Crowd):
    """clients that each ask for the status ten times a second on a kept-alive connection, and
    watchers that follow the live events, for a number of seconds."""

    def __init__(self, port, clients, watchers, seconds):
        self.answered = self.failed = self.events = 0
        super().__init__(port, seconds, [(self.client, ())] * clients +
                         [(self.watcher, ())] * watchers)

    def client(self):
        ask = ('GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n\r\n'
               % (self.port, bearer_line())).encode()
        connection = socket.create_connection(('127.0.0.1', self.port), timeout=10)
        pending = b''
        next_at = time.monotonic()
        while time.monotonic() < self.stop_at:
            connection.sendall(ask)
            while b'\r\n\r\n' not in pending:
                pending += connection.recv(65536)
            head, _, pending = pending.partition(b'\r\n\r\n')
            length = int(head.lower().split(b'content-length:')[1].split(b'\r\n')[0])
            while len(pending) < length:
                pending += connection.recv(65536)
            pending = pending[length:]
            with self.lock:
                if head.startswith(b'HTTP/1.1 200'):
                    self.answered += 1
                else:
                    self.failed += 1
            next_at += 0.1
            time.sleep(max(0.0, next_at - time.monotonic()))
        connection.close()

    def watcher(self):
        connection = socket.create_connection(('127.0.0.1', self.port), timeout=5)
        connection.sendall(('GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n\r\n'
                            % (self.port, bearer_line())).encode())
        while time.monotonic() < self.stop_at:
            try:
                chunk = connection.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            with self.lock:
                self.events += chunk.count(b'event: status')
        connection.close()


def sign_in(port):
    """The session cookie, signed in once as the page and the README's scripts do."""
    status, headers, _ = request(port, 'POST', '/api/login', {'password': PASSWORD})
    if status != 200:
        raise RuntimeError('sign-in refused: %s' % status)
    return headers['set-cookie'][0].split(';')[0]


class Flood(Crowd):
    """Wrong sign-ins from many loopback addresses at once, each address on one connection at a
    time and as fast as it is answered, for a number of seconds; meanwhile the operator, signed in
    before, asks for the status five times a second. Counts the answers by status and address."""

    def __init__(self, port, addresses, seconds):
        sources = ['127.%d.%d.%d' % (100 + i // 65536, i // 256 % 256, i % 256 + 1)
                   for i in range(addresses)]
        self.tried = {source: 0 for source in sources}  # guesses checked (401)
        self.refused = 0                                 # turned away unchecked (429)
        self.other = []
        self.operator = []                               # the operator's statuses
        self.cookie = sign_in(port)
        super().__init__(port, seconds, [(self.guesser, (source,)) for source in sources] +
                         [(self.operator_polls, ())])

    def guesser(self, source):
        while time.monotonic() < self.stop_at:
            try:
                status = request(self.port, 'POST', '/api/login', {'password': 'guess'},
                                 source=source, timeout=60)[0]
            except OSError:
                status = None
            with self.lock:
                if status == 401:
                    self.tried[source] += 1
                elif status == 429:
                    self.refused += 1
                else:
                    self.other.append(status)

    def operator_polls(self):
        while time.monotonic() < self.stop_at:
            status = request(self.port, 'GET', '/api/status', headers={'Cookie': self.cookie})[0]
            with self.lock:
                self.operator.append(status)
            time.sleep(0.2)

    def per_minute(self):
        """Guesses checked per minute in all, and from the address that had the most."""
        return (sum(self.tried.values()) * 60 / self.seconds,
                max(self.tried.values()) * 60 / self.seconds)

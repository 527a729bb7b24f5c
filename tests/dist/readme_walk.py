#!/usr/bin/python3
"""The README's commands as a newcomer types them on a fresh account, where they can run here: the
install into a prefix of its own, every installed path the README names found there, the units
with the README's override verified, the folders it says to make, and the examples of the media
controls and of the remote, read from the README, run with playerctl against the installed window
on a session bus of the test's own and with curl against the installed headless player, both on
the private sound server.
Usage: readme_walk.py README BUILD (with PULSE_SERVER set to the private server)."""
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

README, BUILD = sys.argv[1], sys.argv[2]
with open(README) as readme:
    TEXT = readme.read()
BLOCKS = re.findall(r'```(\w*)\n(.*?)```', TEXT, re.S)
INLINE = re.findall(r'`([^`\n]+)`', re.sub(r'```.*?```', '', TEXT, flags=re.S))


def shell_lines(marker):
    """The lines of the sh block that holds marker, continuation lines joined."""
    for language, body in BLOCKS:
        if language == 'sh' and marker in body:
            return body.replace('\\\n', ' ').splitlines()
    raise AssertionError('the README has no sh block with ' + marker)


def wav(seconds):
    data = bytes(range(1, 256)) * int(seconds * 176400 / 255)
    data = data[:len(data) - len(data) % 4]
    return struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(data), b'WAVE', b'fmt ', 16, 1, 2,
                       44100, 176400, 4, 16, b'data', len(data)) + data


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def read(path):
    with open(path) as text:
        return text.read()


def wait_until(condition, what, seconds=20):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError('never: ' + what)
        time.sleep(0.05)


class ReadmeWalk(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.prefix = os.path.join(self.temp.name, 'prefix')
        self.home = os.path.join(self.temp.name, 'home')
        os.mkdir(self.home)  # a fresh account: nothing in its home yet
        self.env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.temp.name)
        self.env.pop('XDG_CONFIG_HOME', None)
        self.assertTrue('cmake --install build/plain' in TEXT, 'the install line is gone')
        subprocess.run(['cmake', '--install', BUILD, '--prefix', self.prefix], check=True,
                       stdout=subprocess.DEVNULL)

    def tearDown(self):
        self.temp.cleanup()

    def installed(self, path):
        """Where a path of the README's (/usr/... or /usr/local/...) is under the prefix."""
        return os.path.join(self.prefix, re.sub(r'^/usr/(local/)?', '', path))

    def run_here(self, line):
        """Runs a line of the README in bash as the fresh account, with its paths in the prefix."""
        line = re.sub(r'/usr/(local/)?(bin|share|lib)/', self.prefix + r'/\2/', line)
        return subprocess.run(['bash', '-c', line], env=self.env, cwd=self.home,
                              capture_output=True, text=True, timeout=30)

    def test_every_installed_path_it_names_is_there(self):
        paths = set(re.findall(r'/usr(?:/local)?/(?:bin|share|lib)/[\w./@-]*sonrel[\w./@-]*',
                               TEXT))
        self.assertGreaterEqual(len(paths), 4, paths)
        for path in paths:
            self.assertTrue(os.path.exists(self.installed(path.rstrip('.'))), path)

    def test_the_units_and_the_override_verify(self):
        if shutil.which('systemd-analyze') is None:
            self.skipTest('no systemd-analyze here')
        override = next(body for language, body in BLOCKS
                        if language == 'ini' and 'ExecStart=' in body)
        units = os.path.join(self.temp.name, 'units')
        os.mkdir(units)
        edited = os.path.join(units, 'sonrel-headless.service')
        text = read(self.installed('/usr/lib/systemd/user/sonrel-headless.service'))
        with open(edited, 'w') as out:
            out.write(text + '\n' + re.sub(r'/usr/bin/', self.prefix + '/bin/', override))
        for scope, unit in (('--user', edited), ('--system', self.installed(
                '/usr/lib/systemd/system/sonrel-headless@.service'))):
            checked = subprocess.run(['systemd-analyze', scope, '--man=no', 'verify', unit],
                                     env=self.env, capture_output=True, text=True)
            self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ''), unit)

    def test_the_folders_it_says_to_make_take_the_autostart_entry(self):
        made = [line for line in shell_lines('mkdir -p ~/.config/sonrel ~/.config/autostart')
                if line.startswith('mkdir ')]
        copy = [code for code in INLINE if code.startswith('cp /usr/share/sonrel/')]
        self.assertEqual(len(copy), 1, copy)
        for line in made + copy:
            done = self.run_here(line)
            self.assertEqual(done.returncode, 0, line + ': ' + done.stderr)
        self.assertTrue(os.path.isfile(
            os.path.join(self.home, '.config/autostart/sonrel.desktop')))

    def test_the_media_controls_examples_answer(self):
        if shutil.which('dbus-daemon') is None or shutil.which('playerctl') is None:
            self.skipTest('no dbus-daemon or playerctl here')
        bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address'],
                               stdout=subprocess.PIPE, text=True)
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip(),
                   QT_QPA_PLATFORM='offscreen')
        with open(os.path.join(self.home, 'a.wav'), 'wb') as out:
            out.write(wav(30))
        window = subprocess.Popen([self.prefix + '/bin/sonrel', 'a.wav'], env=env, cwd=self.home,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.env = env
        try:
            wait_until(lambda: self.run_here('playerctl -p sonrel status').returncode == 0,
                       'the window on the bus')
            examples = [line for line in shell_lines('playerctl -p sonrel')
                        if line.startswith('playerctl ')]
            self.assertGreaterEqual(len(examples), 4, examples)
            for example in examples:
                done = self.run_here(example.partition('#')[0])
                self.assertEqual(done.returncode, 0, example + ': ' + done.stderr)
            self.assertEqual(self.run_here('playerctl -p sonrel status').stdout, 'Playing\n',
                             'play-pause did not start the window playing')
        finally:
            window.terminate()
            window.wait(10)
            bus.terminate()
            bus.wait(10)

    def test_the_remotes_examples_answer_as_it_says(self):
        port = free_port()
        started = shell_lines('remote-password-file')
        for line in started:
            if line.startswith(('mkdir ', 'echo ')):
                done = self.run_here(line)
                self.assertEqual(done.returncode, 0, line + ': ' + done.stderr)
        sonrel = os.path.join(self.home, '.config/sonrel')
        for name in ('a', 'b', 'c'):
            with open(os.path.join(sonrel, name + '.wav'), 'wb') as out:
                out.write(wav(3))
        with open(os.path.join(sonrel, 'playlist.lst'), 'w') as out:
            out.write('a.wav\nb.wav\nc.wav\n')
        player_line = next(line for line in started if line.startswith('sonrel-headless '))
        player_line = player_line.replace('0.0.0.0:8080', '127.0.0.1:%d' % port)
        player_line = re.sub(r'^sonrel-headless', self.prefix + '/bin/sonrel-headless',
                             player_line)
        out = open(os.path.join(self.temp.name, 'player.out'), 'w+')
        player = subprocess.Popen(['bash', '-c', 'exec ' + player_line], env=self.env,
                                  cwd=self.home, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: 'Remote: ' in read(out.name), 'the remote served')
            lists = os.path.join(sonrel, 'lists')
            self.assertTrue(os.path.isdir(lists), 'the lists folder was not made')
            with open(os.path.join(lists, 'shop.lst'), 'w') as shop:
                shop.write('../a.wav\n')
            # The examples show a player at work: its published status names the entry heard.
            wait_until(lambda: '"index":' in self.status(port), 'the status naming an entry')
            self.examples_answer(port)
        finally:
            player.terminate()
            player.wait(10)
            out.close()

    def status(self, port):
        asked = urllib.request.Request('http://127.0.0.1:%d/api/status' % port, headers={
            'Authorization': 'Bearer ' + read(os.path.join(self.home,
                                                           '.config/sonrel/remote-password')).strip()})
        with urllib.request.urlopen(asked, timeout=10) as answer:
            return answer.read().decode()

    def examples_answer(self, port):
        lines = shell_lines('$R/api/status')
        lines = [re.sub(r'http://[\w.]+:\d+', 'http://127.0.0.1:%d' % port, line) for line in lines]
        first = next(at for at, line in enumerate(lines) if line.startswith('curl '))
        # The sign-in as written, once; each example then goes with its session and token.
        signed_in = self.run_here('\n'.join(lines[:first]) + '\necho "$T"')
        token = signed_in.stdout.strip()
        self.assertTrue(token, 'no token from the sign-in: ' + signed_in.stderr)
        setting = '\n'.join('T=' + token if line.startswith('T=') else line
                             for line in lines[:first])
        examples = [line for line in lines if line.startswith('curl ')]
        self.assertGreaterEqual(len(examples), 10, examples)
        for example in examples:
            command, _, comment = example.partition('#')
            streams = ' -N ' in command
            asked = command.replace('curl ', 'curl -sS -w "\\n%{http_code}" --max-time ' +
                                    ('2 ' if streams else '10 '), 1)
            done = self.run_here(setting + '\n' + asked)
            body, _, status = done.stdout.rpartition('\n')
            if streams:  # a stream ends only when curl gives up on it
                self.assertIn('data: {', body, example)
                continue
            self.assertEqual((done.returncode, status), (0, '200'),
                             example + ': ' + done.stdout + done.stderr)
            for key in re.findall(r'"(\w+)":', comment):
                self.assertIn('"%s":' % key, body, example)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/python3
"""The remote's page in a real browser: Debian's chromium, headless, driven by chromium-driver on a
phone-sized window, against sonrel-headless with --remote and a password on the private sound
server. Signs in, follows the entry into the next one, plays, stops, jumps on, opens a list and is
refused New while playing with the player's message; then signs in and steers over HTTPS, the
player's certificate pinned; leaves a screenshot of each.
Usage: remote_browser.py HEADLESS SCREENSHOT-FOLDER (with PULSE_SERVER set)."""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remote_client import (BLOCK, PASSWORD, Folder, Player, bearer, make_certificate, request,
                           wav)

HEADLESS, SHOTS = sys.argv[1], sys.argv[2]
WAIT_SECONDS = 30  # only a hang fails this


def spki_pin(cert):
    """The certificate's public key as Chromium pins it: SHA-256 of its SubjectPublicKeyInfo."""
    key = subprocess.run(['openssl', 'x509', '-in', cert, '-pubkey', '-noout'], check=True,
                         capture_output=True).stdout
    der = subprocess.run(['openssl', 'pkey', '-pubin', '-outform', 'der'], input=key, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


class RemotePage(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.folder = Folder(self.temp.name)
        self.folder.write('long.wav', wav(os.urandom(12 * BLOCK)))
        self.player = self.browser = None

    def start(self, extra=(), browser_args=()):
        self.player = Player(HEADLESS, self.folder, extra=extra,
                             files=[self.folder.path('a.wav'), self.folder.path('long.wav')])
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        for argument in ('--headless=new', '--no-sandbox', '--disable-gpu',
                         '--window-size=390,844', '--disable-dev-shm-usage', *browser_args):
            options.add_argument(argument)
        self.browser = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)

    def tearDown(self):
        if self.browser:
            self.browser.quit()
        if self.player:
            self.assertEqual(self.player.stop(), 0)
        self.temp.cleanup()

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def until(self, condition, what):
        WebDriverWait(self.browser, WAIT_SECONDS, poll_frequency=0.05).until(
            lambda _: condition(), what)

    def click(self, element_id):
        self.browser.find_element(By.ID, element_id).click()

    def sign_in(self):
        self.browser.get(self.player.url)
        self.until(lambda: self.browser.find_element(By.ID, 'signin').is_displayed(), 'sign-in')
        self.browser.find_element(By.ID, 'password').send_keys(PASSWORD)
        self.browser.find_element(By.CSS_SELECTOR, '#signin button').click()
        self.until(lambda: self.browser.find_element(By.ID, 'player').is_displayed(), 'the player')

    def test_a_phone_signs_in_over_https_with_the_certificate_pinned(self):
        _, cert, key = make_certificate(self.folder)
        self.start(['--remote-tls-cert', cert, '--remote-tls-key', key],
                   ['--ignore-certificate-errors-spki-list=' + spki_pin(cert)])
        self.assertTrue(self.player.url.startswith('https://'))
        self.sign_in()
        self.until(lambda: self.text('state') == 'Playing', 'playing')
        self.click('playstop')
        self.until(lambda: self.text('state') == 'Stopped', 'stopped over HTTPS')
        cookie = self.browser.get_cookie('sonrel_session')
        self.assertTrue(cookie['secure'] and cookie['httpOnly'], cookie)
        os.makedirs(SHOTS, exist_ok=True)
        self.browser.save_screenshot(os.path.join(SHOTS, 'remote-phone-https.png'))

    def test_a_phone_signs_in_follows_and_steers_the_player(self):
        self.start()
        self.browser.get(self.player.url)
        self.until(lambda: self.browser.find_element(By.ID, 'signin').is_displayed(), 'sign-in')
        self.browser.find_element(By.ID, 'password').send_keys('wrong')
        self.browser.find_element(By.CSS_SELECTOR, '#signin button').click()
        self.until(lambda: 'Wrong password' in self.text('message'), 'the refusal')
        self.browser.find_element(By.ID, 'password').send_keys(PASSWORD)
        self.browser.find_element(By.CSS_SELECTOR, '#signin button').click()
        self.until(lambda: self.browser.find_element(By.ID, 'player').is_displayed(), 'the player')
        self.assertFalse(self.browser.find_element(By.ID, 'signin').is_displayed())

        # The status follows the sound from the first entry into the next.
        self.until(lambda: self.text('state') == 'Playing', 'playing')
        self.until(lambda: self.text('title') == 'a.wav', 'the first entry')
        self.until(lambda: self.text('title') == 'long.wav', 'the second entry')
        self.until(lambda: 'heard' in self.browser.find_elements(
            By.CSS_SELECTOR, '#playlist li')[1].get_attribute('class'), 'the heard entry marked')

        self.click('playstop')
        self.until(lambda: self.text('state') == 'Stopped' and self.text('playstop') == 'Play',
                   'stopped')
        self.click('playstop')
        self.until(lambda: self.text('state') == 'Playing', 'playing again')
        self.until(lambda: self.text('title') == 'long.wav', 'the long entry again')
        self.click('forward')
        self.until(lambda: int(self.text('position').split(':')[1]) >= 5, 'five seconds on')

        Select(self.browser.find_element(By.ID, 'lists')).select_by_visible_text('b.lst')
        self.click('open')
        self.until(lambda: self.text('count') == '(3)', 'the list appended')

        self.click('new')
        self.until(lambda: self.text('message') == 'The playlist is not cleared while it plays',
                   "New refused with the player's message")
        self.assertEqual(self.text('count'), '(3)')
        os.makedirs(SHOTS, exist_ok=True)
        self.browser.save_screenshot(os.path.join(SHOTS, 'remote-phone.png'))

    def status(self):
        code, _, body = request(self.player.port, 'GET', '/api/status', headers=bearer())
        self.assertEqual(code, 200)
        return json.loads(body)

    def test_the_volume_slider_follows_a_thumb_and_the_player_follows_it(self):
        self.start()
        self.sign_in()
        self.until(lambda: self.text('volumeText') == '100%', 'the volume shown')
        slider = self.browser.find_element(By.ID, 'volume')
        width = slider.size['width']
        # From the thumb at the right end, dragged to about a third of the way.
        ActionChains(self.browser).move_to_element_with_offset(slider, width // 2 - 5, 0) \
            .click_and_hold().move_by_offset(-(2 * width) // 3, 0).release().perform()
        self.until(lambda: 20 <= self.status()['volume'] <= 50, 'the player at the dragged volume')
        volume = self.status()['volume']
        self.until(lambda: self.text('volumeText') == '%d%%' % volume, 'the page showing it')
        # A change made elsewhere (the mixer, the media controls) comes to the page.
        code, _, _ = request(self.player.port, 'POST', '/api/volume', {'percent': 70},
                             headers=bearer())
        self.assertEqual(code, 200)
        self.until(lambda: self.text('volumeText') == '70%', 'the page following the player')
        os.makedirs(SHOTS, exist_ok=True)
        self.browser.save_screenshot(os.path.join(SHOTS, 'remote-phone-volume.png'))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)

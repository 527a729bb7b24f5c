'use strict';
// The remote's page: signs in once, follows the player's status as a stream of events, and sends
// each button's command with the session's CSRF token.
let csrf = '';
let events = null;
let shownCount = -1;
let shownHeard = -2;
let volumeSending = false; // one volume on its way at a time; the latest one goes next
let volumeWanted = null;

const $ = (id) => document.getElementById(id);

function clock(seconds) {
  const whole = Math.floor(seconds);
  return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
}

function showMessage(text) {
  $('message').textContent = text;
  $('message').hidden = !text;
}

async function call(method, path, body) {
  const headers = {};
  if (method === 'POST') {
    headers['X-CSRF-Token'] = csrf;
    headers['Content-Type'] = 'application/json';
  }
  const response = await fetch(path, {
    method, headers, credentials: 'same-origin',
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json().catch(() => ({}));
  if (response.status === 401) signInNeeded();
  return { ok: response.ok, status: response.status, answer };
}

async function command(path, body) {
  const { ok, answer } = await call('POST', path, body);
  showMessage(ok ? '' : answer.error || 'The player did not answer');
  if (ok) showStatus(answer);
  await loadPlaylist();
}

function showStatus(status) {
  $('state').textContent = status.playing ? 'Playing' : 'Stopped';
  $('state').classList.toggle('playing', status.playing);
  $('playstop').textContent = status.caption;
  const heard = status.heard;
  $('title').textContent = heard ? heard.title : 'Nothing is playing';
  $('entry').textContent = heard ? (heard.index + 1) + '/' + status.count + '  ' + heard.entry : '';
  $('progress').value = heard ? heard.progress : 0;
  $('position').textContent = clock(heard ? heard.positionSeconds : 0);
  $('length').textContent = clock(heard ? heard.lengthSeconds : 0);
  if (!volumeSending) showVolume(status.volume);
  const heardIndex = heard ? heard.index : -1;
  if (status.count !== shownCount || heardIndex !== shownHeard) loadPlaylist();
}

function showVolume(percent) {
  $('volume').value = percent;
  $('volumeText').textContent = percent + '%';
}

// While the thumb moves, the player follows it; the status it answers with shows where it is.
async function sendVolume() {
  if (volumeSending) return;
  volumeSending = true;
  while (volumeWanted !== null) {
    const percent = volumeWanted;
    volumeWanted = null;
    const { ok, answer } = await call('POST', '/api/volume', { percent });
    showMessage(ok ? '' : answer.error || 'The player did not answer');
    if (ok && volumeWanted === null) showVolume(answer.volume);
  }
  volumeSending = false;
}

async function loadPlaylist() {
  const { ok, answer } = await call('GET', '/api/playlist');
  if (!ok) return;
  shownCount = answer.entries.length;
  shownHeard = answer.heard;
  $('count').textContent = '(' + shownCount + ')';
  const list = $('playlist');
  list.replaceChildren(...answer.entries.map((item, index) => {
    const row = document.createElement('li');
    row.classList.toggle('heard', index === answer.heard);
    const name = document.createElement('span');
    name.textContent = item.title;
    name.title = item.entry;
    const remove = document.createElement('button');
    remove.textContent = 'Remove';
    remove.addEventListener('click', () => command('/api/remove', { index }));
    row.append(name, remove);
    return row;
  }));
}

async function loadLists() {
  const { ok, answer } = await call('GET', '/api/lists');
  if (!ok) return;
  $('lists').replaceChildren(...answer.lists.map((name) => {
    const option = document.createElement('option');
    option.value = option.textContent = name;
    return option;
  }));
}

function follow() {
  if (events) events.close();
  events = new EventSource('/api/events');
  events.addEventListener('status', (event) => showStatus(JSON.parse(event.data)));
}

function signInNeeded() {
  if (events) events.close();
  events = null;
  $('player').hidden = true;
  $('signin').hidden = false;
  $('password').focus();
}

async function start(answer) {
  csrf = answer.csrf;
  $('signin').hidden = true;
  $('player').hidden = false;
  follow();
  await Promise.all([loadPlaylist(), loadLists()]);
}

$('signin').addEventListener('submit', async (event) => {
  event.preventDefault();
  const { ok, answer } = await call('POST', '/api/login', { password: $('password').value });
  $('password').value = '';
  if (ok) {
    showMessage('');
    await start(answer);
  } else {
    showMessage(answer.error || 'Sign-in failed');
  }
});
$('playstop').addEventListener('click', () =>
  command($('playstop').textContent === 'Stop' ? '/api/stop' : '/api/play'));
$('back').addEventListener('click', () => command('/api/seek', { seconds: -5 }));
$('forward').addEventListener('click', () => command('/api/seek', { seconds: 5 }));
$('new').addEventListener('click', () => command('/api/new'));
$('volume').addEventListener('input', () => {
  volumeWanted = Number($('volume').value);
  $('volumeText').textContent = volumeWanted + '%';
  sendVolume();
});
$('open').addEventListener('click', () => {
  if ($('lists').value) command('/api/open', { list: $('lists').value });
});

(async () => {
  const { ok, answer } = await call('GET', '/api/session');
  if (ok) await start(answer);
})();

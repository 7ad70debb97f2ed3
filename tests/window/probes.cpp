/*
 * Holds scripts that run inside the pages of the window tests, and registers them with the host
 * according to the environment. Each script uses await and return at its top level, so it has to
 * run as the body of an async function, and its result is one JSON string. Those that call the
 * host take its address, the window's name and the key from window.__QUINDLE_HOST__. Their waits
 * have time limits, so a missing event shows as a null, false or short list in the result rather
 * than as a hang. Two of the scripts work as a pair across the main and the Settings window.
 */
#include "probes.hpp"

#include <cstdlib>
#include <string_view>

#include "free_space_seam.hpp"
#include "tray.hpp"

namespace vusk_desktop_lib {

namespace {

// Window tests: commands and a plug-in call made from inside the page, and one with a wrong key.
constexpr const char* CALLS_PROBE = R"JS(
const h = window.__QUINDLE_HOST__;
const call = async (path, key, body) => {
  const r = await fetch(h.base + path + '?w=' + encodeURIComponent(h.window) + '&k=' + encodeURIComponent(key),
                        {method: 'POST', headers: {'Content-Type': 'text/plain;charset=UTF-8'}, body: body || ''});
  return r.status + ' ' + await r.text();
};
const typeOf = async (path) => (await fetch(h.base + path + '?w=' + encodeURIComponent(h.window) + '&k=' +
                                           encodeURIComponent(h.key), {method: 'POST', body: ''})).headers.get('content-type');
return JSON.stringify({command: await call('/home_dir', h.key), plugin: await call('/plugin/store/entries', h.key),
                       answerType: await typeOf('/home_dir'),
                       wrongKey: await call('/home_dir', 'x' + h.key),
                       menuBar: await call('/menu_bar_set', h.key, '{"enabled":true}'),
                       menuBarOff: await call('/menu_bar_set', h.key, '{"enabled":false}'),
                       settings: await call('/open_settings_window', h.key),
                       refused: await call('/plugin/path/home_dir', h.key),
                       updater: await call('/plugin/updater/check', h.key),
                       updaterConfigured: await call('/plugin/updater/configured', h.key),
                       popup: String(window.open('https://example.com/')),
                       stayed: await new Promise((resolve) => {
                         window.location.href = 'https://example.com/';
                         setTimeout(() => resolve(window.location.href), 1500);
                       })});
)JS";
// Window tests: a field of the page takes the bare keys typed into it; the menus get them only outside it.
constexpr const char* KEYS_PROBE = R"JS(
const h = window.__QUINDLE_HOST__;
const menus = [];
const original = h.push.bind(h);
h.push = (frames) => {
  for (const f of frames) if (f.t === 'v' && f.n === 'vusk://menu') menus.push(f.p);
  return original(frames);
};
const input = document.createElement('input');
input.type = 'text';
let typed = false;
input.addEventListener('input', () => { typed = true; input.blur(); });
document.body.appendChild(input);
input.focus();
// The page moves its focus as it starts; the field takes it back until something was typed.
const keep = setInterval(() => { if (!typed && document.activeElement !== input) input.focus(); }, 50);
const start = Date.now();
await new Promise((resolve) => {
  const tick = () => (menus.length >= 2 || Date.now() - start > 90000) ? resolve() : setTimeout(tick, 50);
  tick();
});
clearInterval(keep);
return JSON.stringify({typed: input.value, menus});
)JS";
// Window tests of the menu-bar item: the page switches it on, as the Settings toggle does.
constexpr const char* TRAY_PROBE = R"JS(
const h = window.__QUINDLE_HOST__;
const r = await fetch(h.base + '/menu_bar_set?w=' + encodeURIComponent(h.window) + '&k=' + encodeURIComponent(h.key),
                      {method: 'POST', headers: {'Content-Type': 'text/plain;charset=UTF-8'}, body: '{"enabled":true}'});
return JSON.stringify({menuBar: r.status + ' ' + await r.text()});
)JS";
// Window tests of what only the real window does: a scan's channel pushed into the page frame by frame, and a
// switch flipped in the Settings window's own page reaching the main window as the settings event.
constexpr const char* ROAD_PROBE = R"JS(
const h = window.__QUINDLE_HOST__;
const frames = [];
const until = (test, ms) => new Promise((resolve) => {
  const start = Date.now();
  const tick = () => (test() || Date.now() - start > ms) ? resolve(test()) : setTimeout(tick, 50);
  tick();
});
// The page's bridge takes the frames over once it has loaded (it may load after this runs): watch what it put.
const initial = h.push;
await until(() => h.push !== initial, 10000);
const watch = () => {
  if (h.push.watched) return;
  const inner = h.push.bind(h);
  const watched = (batch) => { frames.push(...batch); return inner(batch); };
  watched.watched = true;
  h.push = watched;
};
watch();
const keep = setInterval(watch, 20);
const call = async (path, body) => {
  const r = await fetch(h.base + path + '?w=' + encodeURIComponent(h.window) + '&k=' + encodeURIComponent(h.key),
                        {method: 'POST', headers: {'Content-Type': 'text/plain;charset=UTF-8'}, body: body || ''});
  return {status: r.status, text: await r.text()};
};
const home = JSON.parse((await call('/home_dir')).text);
const started = await call('/scan_start', JSON.stringify({target: {kind: 'folder', path: home}, onEvent: '__CHANNEL__:9001'}));
await until(() => frames.some((f) => f.t === 'e' && f.c === 9001), 60000);
const mine = frames.filter((f) => f.c === 9001 && f.t === 'c');
const end = frames.find((f) => f.t === 'e' && f.c === 9001);
const opened = await call('/open_settings_window');
const event = (f) => f.t === 'v' && f.n === 'vusk:settings-changed' && f.p && 'notifications' in f.p;
await until(() => frames.some(event), 60000);
const changed = frames.find(event);
// The event may overtake the write of settings.json: read the store until it holds the value or time runs out.
const read = async () => JSON.parse((await call('/plugin/store/entries', JSON.stringify({path: 'settings.json', autoSave: true}))).text);
let stored = await read();
for (let i = 0; i < 100 && changed && stored.notifications !== changed.p.notifications; i++) {
  await new Promise((r) => setTimeout(r, 100));
  stored = await read();
}
clearInterval(keep);
return JSON.stringify({channel: started.status, events: [...new Set(mine.map((f) => f.m && f.m.event))],
                       inOrder: mine.every((f, i) => f.i === i), ended: end ? end.i === mine.length : false,
                       settings: opened.status, changed: changed ? changed.p.notifications : null,
                       stored: stored.notifications});
)JS";
// Flips the Notifications switch in the Settings page and reports its state on both sides of the
// click, such as before "false" and after "true". The switch is looked up afresh at each step, so
// an element the page has replaced is not used. It waits up to 60 s for the switch and up to 10 s
// for the change. Without a switch, before and after are null, and the result carries the page's
// address and the first 200 characters of its text to show what was there instead.
constexpr const char* SETTINGS_PROBE = R"JS(
const until = (test, ms) => new Promise((resolve) => {
  const start = Date.now();
  const tick = () => (test() || Date.now() - start > ms) ? resolve(test()) : setTimeout(tick, 50);
  tick();
});
const find = () => document.querySelector('[role="switch"][aria-label="Notifications"]');
await until(find, 60000);
const before = find() ? find().getAttribute('aria-checked') : null;
if (find()) find().click();
await until(() => find() && find().getAttribute('aria-checked') !== before, 10000);
return JSON.stringify({settingsWindow: window.__QUINDLE_HOST__.window, before, after: find() ? find().getAttribute('aria-checked') : null,
                       ...(find() ? {} : {at: location.href, page: document.body.innerText.slice(0, 200)})});
)JS";

}  // namespace

// Both variables are read once, when this is called; with neither set, the host and the tray are
// left as they were. They are independent, so a test can fix the disk figures with or without
// running a script.
void add_window_probes(quindle_fw::gtk::GtkHost& host) {
    // Being set is enough here; the value is read by seam::root_volume at each call, so readings
    // kept in a file can change while the program runs.
    if (std::getenv("QUINDLE_TEST_FREE_SPACE"))
        tray::set_volume_reader(&seam::root_volume);
    // The null test comes first because a string_view must not be built from a null pointer.
    // `probe` stays in scope in the else branches below.
    if (const char* probe = std::getenv("QUINDLE_TEST_PROBE"); probe && std::string_view(probe) == "tray") {
        // Runs without CALLS_PROBE, which switches the menu-bar item on and then off again and
        // would leave a tray test with no item to look at.
        host.add_probe("main", TRAY_PROBE);
    } else if (probe && std::string_view(probe) == "road") {
        // Scans the home folder and checks that the channel's frames are numbered 0, 1, 2 and so
        // on, with the end frame carrying their count: after three frames it must have i = 3. Then
        // it opens the Settings window and waits up to 60 s for a settings event that holds
        // `notifications`.
        host.add_probe("main", ROAD_PROBE);
        // The other half of the pair: its click causes the event the main window waits for.
        // Without it that wait would run out, and `changed` would be null.
        host.add_probe("settings", SETTINGS_PROBE);
    } else if (probe) {
        // Reached by every other value, the empty one included. The first input event blurs the
        // field and stops the timer that gives it focus back, so later keys go to the menus. The
        // script ends after two menu events or 90 s.
        host.add_probe("main", KEYS_PROBE);
        // The object literal is evaluated in order, so the calls are made one after another and
        // the attempt to leave the page comes last. `stayed` is the address found 1.5 s after it.
        // If the page did leave, its script and the field KEYS_PROBE adds would go with it.
        host.add_probe("main", CALLS_PROBE);
    }
}

}  // namespace vusk_desktop_lib
